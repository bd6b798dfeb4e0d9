// Plays the finger on libfprint's virtual image reader for the tests:
//
//   virtual_reader_feed SOCKET PROMPTS ITEM...
//
// Before item K (1, 2, ...) it waits until the file PROMPTS (the standard
// error of the qvmoc under test) holds K "place your finger" prompts, then
// connects to SOCKET and sends the item: an image file (any format qvmoc
// reads) as width, height and gray bytes, "retry:N" (the reader asks for
// another try, N 0..3) or "error:N" (the reader fails, N 0..8).  Every wait
// gives up after 20 s; exit 0 when every item was sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "byte_files.h"
#include "image_io.h"

namespace {

using clock_type = std::chrono::steady_clock;

int prompts_in(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (std::size_t at = text.find("place your finger"); at != std::string::npos; at = text.find("place your finger", at + 1))
        ++count;
    return count;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The message of one item: two native 32-bit ints, then the pixels.
std::vector<std::uint8_t> message_of(const std::string& item) {
    std::int32_t head[2] = {0, 0};
    std::vector<std::uint8_t> pixels;
    if (item.rfind("retry:", 0) == 0 || item.rfind("error:", 0) == 0) {
        head[0] = item[0] == 'r' ? -1 : -2;
        head[1] = std::stoi(item.substr(6));
    } else {
        const std::vector<std::uint8_t> file = qvtool::read_file(item, 1u << 28);
        const qvtool::gray_image image = qvtool::read_image(file.data(), file.size());
        head[0] = static_cast<std::int32_t>(image.width);
        head[1] = static_cast<std::int32_t>(image.height);
        pixels = image.pixels;
    }
    std::vector<std::uint8_t> out(sizeof head);
    std::memcpy(out.data(), head, sizeof head);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: virtual_reader_feed SOCKET PROMPTS ITEM...\n");
        return 2;
    }
    const std::string socket_path = argv[1], prompts = argv[2];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "virtual_reader_feed: socket path too long\n");
        return 2;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    for (int k = 1; k + 2 < argc; ++k) {
        const std::string item = argv[k + 2];
        std::vector<std::uint8_t> message;
        try {
            message = message_of(item);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "virtual_reader_feed: %s: %s\n", item.c_str(), e.what());
            return 2;
        }
        const auto deadline = clock_type::now() + std::chrono::seconds(20);
        while (prompts_in(prompts) < k) {
            if (clock_type::now() > deadline) {
                std::fprintf(stderr, "virtual_reader_feed: no prompt %d within 20 s\n", k);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int fd = -1;
        for (;;) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
            if (fd >= 0) ::close(fd);
            if (clock_type::now() > deadline) {
                std::fprintf(stderr, "virtual_reader_feed: cannot connect to %s within 20 s\n", socket_path.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool sent = send_all(fd, message.data(), message.size());
        // The reader reads at its own pace; closing at once can cut it short.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(fd);
        if (!sent) {
            std::fprintf(stderr, "virtual_reader_feed: sending %s failed\n", item.c_str());
            return 1;
        }
    }
    return 0;
}
