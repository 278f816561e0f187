// make_selfplaying CARRIER VIDEO [--password P] OUT
// Writes OUT as the carrier's bytes, the marker, the password digest (MD5 of P's UTF-8 bytes, or
// 16 zero bytes without a password) and the video. A fixture maker: the player never writes these.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include "shell/selfplaying.h"

namespace {

// Returns 2 for a wrong command line, to tell it from the 1 of a file that cannot be read or
// written.
int Usage() {
    std::fputs("usage: make_selfplaying CARRIER VIDEO [--password P] OUT\n", stderr);
    return 2;
}

// Replaces the contents of bytes with the whole file. An empty file succeeds and gives no bytes.
bool ReadFile(const std::string& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// Both inputs are held in memory before OUT is opened, so an unreadable input leaves an existing
// OUT as it was.
int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string password;
    bool hasPassword = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--password") {
            if (i + 1 >= argc) return Usage();
            password = argv[++i];
            // Kept apart from the text so that an empty password still counts as given and is
            // hashed.
            hasPassword = true;
        } else if (arg.rfind("--", 0) == 0) {
            // Anything else that starts with "--" is refused, so such a file name has to be
            // written with a path, as in ./--name.
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) return Usage();
    std::vector<char> carrier;
    std::vector<char> video;
    if (!ReadFile(positional[0], carrier)) {
        std::fprintf(stderr, "make_selfplaying: cannot read '%s'\n", positional[0].c_str());
        return 1;
    }
    if (!ReadFile(positional[1], video)) {
        std::fprintf(stderr, "make_selfplaying: cannot read '%s'\n", positional[1].c_str());
        return 1;
    }
    // An MD5 digest is also 16 bytes long, so the video starts at the same distance from the
    // marker with or without a password.
    QByteArray digest(16, '\0');
    if (hasPassword)
        digest = QCryptographicHash::hash(QString::fromLocal8Bit(password.c_str()).toUtf8(), QCryptographicHash::Md5);
    std::ofstream out(positional[2], std::ios::binary | std::ios::trunc);
    out.write(carrier.data(), static_cast<std::streamsize>(carrier.size()));
    out.write(kEmbeddedVideoMarker, static_cast<std::streamsize>(kEmbeddedVideoMarkerSize));
    out.write(digest.constData(), digest.size());
    out.write(video.data(), static_cast<std::streamsize>(video.size()));
    // Closing writes out what is still buffered, so the check must follow it. Stream errors stick,
    // and this one check therefore covers the four writes as well.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_selfplaying: cannot write '%s'\n", positional[2].c_str());
        return 1;
    }
    return 0;
}
