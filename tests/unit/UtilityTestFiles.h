/*
 * Gives a test a private folder on disk and whole-file byte access to the files in it.
 * Constructing the object creates the folder, its path helpers only build strings, and its
 * destructor deletes the tree from the leaves up. The read and write helpers open in binary mode,
 * so line ends pass unchanged. Failures are silent: a file that cannot be opened reads as empty,
 * and a write to it does nothing.
 */
#pragma once

// Scratch files for the support library's tests: a fresh temporary folder per fixture, removed afterwards.

#include <windows.h>

#include <cstdio>
#include <string>

class ScratchFolder {
public:
    ScratchFolder() {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        static unsigned counter = 0;
        // In process 1234 the first folder is zelutil-1234-1: the id separates test processes
        // running together, the counter separates objects within one.
        strPath =
            std::string(temp) + "zelutil-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        CreateDirectoryA(strPath.c_str(), nullptr);
    }
    ~ScratchFolder() { RemoveTree(strPath); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return strPath; }
    std::string File(const std::string& name) const { return strPath + "\\" + name; }

private:
    static void RemoveTree(const std::string& folder) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                // Following these entries would recurse into the folder itself or climb into its
                // parent.
                if (name == "." || name == "..") {
                    continue;
                }
                const std::string path = folder + "\\" + name;
                // Windows refuses to delete a read-only file, so the attributes are cleared first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path);
                } else {
                    DeleteFileA(path.c_str());
                }
            } while (FindNextFileA(search, &found));
            // An open search handle can keep the folder from being removed below.
            FindClose(search);
        }
        RemoveDirectoryA(folder.c_str());
    }

    std::string strPath;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

inline std::string ReadBytes(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            bytes.append(chunk, got);
        }
        std::fclose(file);
    }
    return bytes;
}
