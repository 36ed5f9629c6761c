// Prints the name of every native method in the router's table, one a line: the runtime's side
// of the check that ties the client library to that table (method_table.mjs).
#include "server/router.h"

#include <cstdio>

int main() {
    for (const auto& entry : router::getMethodMap()) {
        std::printf("%s\n", entry.first.c_str());
    }
    return 0;
}
