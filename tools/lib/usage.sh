# Sourced first by every shell command, with its arguments: -h or --help among them prints the command's opening
# comment, its usage, and exits 0 before anything is installed, built or run.
for arg in "$@"; do
    case $arg in
    -h | --help)
        sed -n '2,${/^#/!q;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    esac
done
