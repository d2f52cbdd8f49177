#include <iostream>

#include <fcntl.h>

#include "converter/app/commandline.h"
#include "converter/writing/geotiff.h"

int main(int argc, char** argv) {
    // A standard stream closed at start would otherwise be taken by the first
    // file opened, and the prompt or a message would land in it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0) return 1;
    }
    setGeotiffModuleFolders(installedGeotiffModuleFolders());
    return hmapconvMain(argc, argv, std::cin, std::cout, std::cerr);
}
