"""-h or --help among a Python command's arguments prints its docstring, its usage, and exits 0 before anything
is imported beyond the standard library, installed, built or run."""

import sys


def answer_help(doc):
    if {"-h", "--help"} & set(sys.argv[1:]):
        print(doc.strip())
        sys.exit(0)
