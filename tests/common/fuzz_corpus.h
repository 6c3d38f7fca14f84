// What the fuzz targets share: the corpus folder a run was given, when it
// is still empty and wants its seeds.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>

// The first argument that is not an option, created, when it names an
// empty or missing folder; else the empty string.
inline std::string FuzzCorpus_EmptyFolder(int argc, char **argv) {
    std::string folder;
    for (int i = 1; i < argc && folder.empty(); i++) {
        if (argv[i][0] != '-') {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        return folder;
    }
    if (DIR *dir = opendir(folder.c_str())) {
        bool empty = true;
        while (struct dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                empty = false;
                break;
            }
        }
        closedir(dir);
        if (!empty) {
            return std::string();
        }
    }
    mkdir(folder.c_str(), 0755);
    return folder;
}
