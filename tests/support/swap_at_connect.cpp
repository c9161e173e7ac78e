// Preloaded into door-web by a test that plays a neighbour who wins the race
// between door-web finding a socket and connecting to it: at door-web's
// first connect to a Unix socket, the socket named SWAP_AT_CONNECT_NAME (a
// path) is moved aside and a symbolic link to SWAP_AT_CONNECT_TARGET takes
// its name, just before the connection is made.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static auto realConnect = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    static bool swapped = false;
    const char* name = std::getenv("SWAP_AT_CONNECT_NAME");
    const char* target = std::getenv("SWAP_AT_CONNECT_TARGET");
    if (!swapped && name && target && address->sa_family == AF_UNIX) {
        swapped = true;
        if (std::rename(name, (std::string(name) + ".moved").c_str()) != 0 || symlink(target, name) != 0) std::abort();
    }
    return realConnect(fd, address, length);
}
