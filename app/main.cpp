#include <cstdio>

int main() {
    std::puts("Zolvat: not yet running");
    return 0;
}
