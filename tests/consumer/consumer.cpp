#include <pvector/pvector.h>

#include <cstring>
#include <iostream>

pvector halfOf(const pvector& v);

// Without arguments prints a cross product and a quotient; with `index`,
// reads component 3, which pvector's assertion must stop in any build type.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "index") == 0) {
        pvector v(1.0f, 2.0f, 3.0f);
        std::cout << v[argc + 1] << '\n';
        return 0;
    }
    std::cout << unitX.cross(unitY) << "; " << halfOf(pvector(1.0f, 2.0f, 3.0f)) << '\n';
    return 0;
}
