// Writes the pairs of the equality test for the processor build:
//   card_core_vectors DIR
// DIR/vectors.bin: "QVCV", the pair count, then per pair the template
// length, the data length (32-bit little-endian) and the two strings;
// DIR/expected.txt: the library's "code score kind" per pair, one a line;
// DIR/names.txt: the pair names in the same order.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "card_core.h"
#include "comparison_pairs.h"

namespace {

void put_u32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFFu), static_cast<char>((v >> 8) & 0xFFu),
                       static_cast<char>((v >> 16) & 0xFFu), static_cast<char>(v >> 24)};
    out.write(b, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: card_core_vectors DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<card_core_test::comparison_pair> pairs = card_core_test::every_pair();
    std::ofstream vectors(dir + "/vectors.bin", std::ios::binary);
    std::ofstream expected(dir + "/expected.txt");
    std::ofstream names(dir + "/names.txt");
    vectors.write("QVCV", 4);
    put_u32(vectors, static_cast<std::uint32_t>(pairs.size()));
    for (const card_core_test::comparison_pair& p : pairs) {
        if (p.moc_template.size() > CARD_CORE_TEMPLATE_BUFFER || p.data.size() > CARD_CORE_DATA_BUFFER) {
            std::cerr << "card_core_vectors: " << p.name << " does not fit the card's buffers\n";
            return 1;
        }
        put_u32(vectors, static_cast<std::uint32_t>(p.moc_template.size()));
        put_u32(vectors, static_cast<std::uint32_t>(p.data.size()));
        vectors.write(reinterpret_cast<const char*>(p.moc_template.data()), static_cast<std::streamsize>(p.moc_template.size()));
        vectors.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
        const card_core_test::decision d = card_core_test::library_decision(p.moc_template, p.data);
        expected << d.code << ' ' << d.score << ' ' << d.kind << '\n';
        names << p.name << '\n';
    }
    vectors.close();
    expected.close();
    names.close();
    if (!vectors || !expected || !names) {
        std::cerr << "card_core_vectors: cannot write to " << dir << "\n";
        return 1;
    }
    std::cout << pairs.size() << " pairs written to " << dir << "\n";
    return 0;
}
