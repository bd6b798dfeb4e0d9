// card_orientation_enrolment IMAGE HEADER TEMPLATE: writes an enrolment for
// the orientation comparison of the image (the library's enrolment never
// writes one), so that the end-to-end test can put it on the card.
#include <iostream>

#include "byte_files.h"
#include "card_fixtures.h"
#include "image_io.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: card_orientation_enrolment IMAGE HEADER TEMPLATE\n";
        return 2;
    }
    try {
        const std::vector<std::uint8_t> file = qvtool::read_file(argv[1], 1u << 30);
        const qvtool::gray_image image = qvtool::read_image(file.data(), file.size());
        const fingerprint_image record{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0,
                                       0, 0, image.pixels.data()};
        card_test::bytes header, moc_template;
        if (!card_test::orientation_enrolment(record, &header, &moc_template)) {
            std::cerr << argv[1] << ": no orientation enrolment\n";
            return 1;
        }
        qvtool::write_private_file(argv[2], header);
        qvtool::write_private_file(argv[3], moc_template);
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 3;
    }
    return 0;
}
