// BER-TLV elements: the reader that every header and template parser
// relies on, and the element writer of every byte format.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "format/card_element_reader.h"
#include "format/tlv.h"
#include "support/test_support.h"

using namespace qv;

namespace {

using bytes = std::vector<std::uint8_t>;

// Appends value_length filler bytes of 0xAB to a copy of head, so the caller's bytes stay as they
// were. An empty head gives the bare value, and a length of 0 returns head unchanged.
bytes with_value(bytes head, std::size_t value_length) {
    head.resize(head.size() + value_length, 0xAB);
    return head;
}

}  // namespace

// Each buffer ends exactly where its value ends, so a reader that asked for even one byte more
// than the element holds would refuse these cases.
TEST(ReadTlvHeader, DecodesTagAndEveryLengthForm) {
    struct decode_case {
        bytes data;
        std::uint32_t tag, length;
        std::size_t value_offset;
    };
    // The value offset is the tag bytes plus all length bytes. For C5 82 01 00 the length is 1 *
    // 256 + 0 = 256 and the value starts at 1 + 3 = 4. 0x80 announces no further length bytes and
    // reads as 0, and 83 00 00 05 shows that a length written longer than needed is accepted.
    const decode_case cases[] = {
        {{0xC5, 0x00}, 0xC5, 0, 2},
        {{0xC5, 0x80}, 0xC5, 0, 2},
        {with_value({0xC5, 0x81, 0x80}, 128), 0xC5, 128, 3},
        {with_value({0xC5, 0x82, 0x01, 0x00}, 256), 0xC5, 256, 4},
        {with_value({0xC5, 0x83, 0x00, 0x00, 0x05}, 5), 0xC5, 5, 5},
        {{0x5F, 0x20, 0x01, 0xAA}, 0x5F20, 1, 3},
        // Only two tag bytes are read, whatever the second one holds.
        {{0x1F, 0xFF, 0x00}, 0x1FFF, 0, 3},
    };
    for (const decode_case& c : cases) {
        std::uint32_t tag = 0, length = 0;
        const std::uint8_t* value = nullptr;
        const std::uint8_t* p = c.data.data();
        ASSERT_EQ(read_tlv_header(p, p + c.data.size(), &tag, &length, &value), QV_OK);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(value, p + c.value_offset);
    }
}

TEST(ReadTlvHeader, RefusesCutElementsAndNoDataWithoutWritingOutputs) {
    struct refuse_case {
        bytes data;
        result expected;
    };
    // The first case would be a complete element if four length bytes were allowed: length 1,
    // followed by one value byte. It is therefore refused for its length form and not for missing
    // data.
    const refuse_case cases[] = {
        {{0xC5, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00}, QV_ERR_MALFORMED},
        {{0xC5, 0x05, 0x01, 0x02}, QV_ERR_MALFORMED},  // value runs past the end
        {{0x1F}, QV_ERR_MALFORMED},                    // second tag byte missing
        {{0xC5}, QV_ERR_MALFORMED},                    // length missing
        {{0xC5, 0x82, 0x01}, QV_ERR_MALFORMED},        // length bytes cut
        // A length near 2^24 is compared with the bytes remaining; no
        // pointer past the end is formed.
        {{0xC5, 0x83, 0xFF, 0xFF, 0xFF, 0x00}, QV_ERR_MALFORMED},
    };
    for (const refuse_case& c : cases) {
        // Marker values that the checks below expect to find again, which shows that a refusal
        // writes none of the three outputs. The pointer made from 1 is only compared, never
        // dereferenced.
        std::uint32_t tag = 77, length = 77;
        const std::uint8_t* value = reinterpret_cast<const std::uint8_t*>(1);
        // An exact-size heap copy lets the sanitizer catch any read beyond it.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[c.data.size()]);
        std::memcpy(copy.get(), c.data.data(), c.data.size());
        EXPECT_EQ(read_tlv_header(copy.get(), copy.get() + c.data.size(), &tag, &length, &value),
                  c.expected);
        EXPECT_EQ(tag, 77u);
        EXPECT_EQ(length, 77u);
        EXPECT_EQ(value, reinterpret_cast<const std::uint8_t*>(1));
    }
    const std::uint8_t one = 0xC5;
    // All outputs are null here, so the missing data has to be noticed before anything is written.
    // A range whose start equals its end counts as no data, not as a malformed element.
    EXPECT_EQ(read_tlv_header(nullptr, &one, nullptr, nullptr, nullptr), QV_ERR_NO_DATA);
    EXPECT_EQ(read_tlv_header(&one, nullptr, nullptr, nullptr, nullptr), QV_ERR_NO_DATA);
    EXPECT_EQ(read_tlv_header(&one, &one, nullptr, nullptr, nullptr), QV_ERR_NO_DATA);
}

TEST(FindTlvElement, WalksToTheNthElementAndReportsMissingOrCutOnes) {
    const bytes sequence = {0x01, 0x00, 0x02, 0x00};
    std::uint32_t tag = 9, length = 9;
    const std::uint8_t* value = nullptr;
    // The index counts from 0, so 1 means the second element. Its header occupies bytes 2 and 3,
    // and its empty value therefore points at offset 4, one past the end: a valid pointer to
    // compare but not to read.
    ASSERT_EQ(find_tlv_element(sequence.data(), 4, 1, &tag, &length, &value), QV_OK);
    EXPECT_EQ(tag, 0x02u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(value, sequence.data() + 4);

    // Set to non-zero again so that the clearing is visible. Unlike read_tlv_header, which leaves
    // its outputs alone on failure, find_tlv_element resets them.
    tag = 9;
    length = 9;
    value = sequence.data();
    EXPECT_EQ(find_tlv_element(sequence.data(), 4, 2, &tag, &length, &value), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(tag, 0u);  // outputs cleared on failure
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(value, nullptr);

    EXPECT_EQ(find_tlv_element(sequence.data(), 0, 0, &tag, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(find_tlv_element(nullptr, 4, 0, &tag, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    const bytes cut = {0x01, 0x05, 0xAA};
    // Element 0 claims five value bytes and has one. The walk must step over it to reach element
    // 1, so the cut is reported although another element was asked for.
    EXPECT_EQ(find_tlv_element(cut.data(), 3, 1, &tag, nullptr, nullptr), QV_ERR_MALFORMED);
    // The walk stays inside the size it is given, not the bytes behind it.
    const bytes longer = {0x01, 0x01, 0xAA, 0x02, 0x00};
    // Three bytes end exactly behind element 0, so element 1 is simply missing. With four bytes
    // the tag 0x02 is inside but its length is not, which makes the sequence malformed.
    EXPECT_EQ(find_tlv_element(longer.data(), 3, 1, &tag, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(find_tlv_element(longer.data(), 4, 1, &tag, nullptr, nullptr), QV_ERR_MALFORMED);
}

TEST(AppendTlv, WritesTagAndShortestLengthFormAfterThePrefix) {
    struct write_case {
        std::uint32_t tag, length;
        bytes head;
    };
    // One length byte serves up to 0x7F, then 81, 82 and 83 announce one, two or three bytes, high
    // byte first: 576 is 0x0240 and gives 82 02 40, 70000 is 0x011170 and gives 83 01 11 70. Tags
    // above 0xFF take two bytes.
    const write_case cases[] = {
        {0x5F20, 0, {0x5F, 0x20, 0x00}},
        {0x00, 0x7F, {0x00, 0x7F}},
        {0xC5, 0x80, {0xC5, 0x81, 0x80}},
        {0x01, 0xC8, {0x01, 0x81, 0xC8}},
        {0x00, 576, {0x00, 0x82, 0x02, 0x40}},
        {0xC6, 0xFFFF, {0xC6, 0x82, 0xFF, 0xFF}},
        {0x7F2E, 70000, {0x7F, 0x2E, 0x83, 0x01, 0x11, 0x70}},
    };
    // The prefix is copied in front of the element and is not counted in its length field; the
    // first case gives DE AD 5F 20 00.
    const bytes prefix = {0xDE, 0xAD};
    for (const write_case& c : cases) {
        const bytes value = with_value({}, c.length);
        std::uint8_t* out = nullptr;
        std::uint32_t out_length = 0;
        ASSERT_EQ(append_tlv(prefix.data(), 2, c.tag, c.length, c.length ? value.data() : nullptr,
                             &out, &out_length),
                  QV_OK);
        bytes expected = prefix;
        expected.insert(expected.end(), c.head.begin(), c.head.end());
        expected.insert(expected.end(), value.begin(), value.end());
        EXPECT_EQ(bytes(out, out + out_length), expected) << "length " << c.length;
        // Every successful call hands over a new buffer, which has to be released before the next
        // round overwrites the pointer.
        qv_free_template(out);
    }
}

TEST(AppendTlv, RefusesBadArgumentsAndReportsMemoryWithOutputsCleared) {
    const std::uint8_t value[1] = {1};
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t out_length = 5;
    EXPECT_EQ(append_tlv(nullptr, 1, 0x01, 1, value, &out, &out_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_length, 0u);
    EXPECT_EQ(append_tlv(nullptr, 0, 0x01, 1, nullptr, &out, &out_length), QV_ERR_BAD_ARGUMENT);
    // 1 << 24 is the first length that three length bytes cannot hold. The value array has a
    // single byte, so the refusal must come before any copying.
    EXPECT_EQ(append_tlv(nullptr, 0, 0x01, 1u << 24, value, &out, &out_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(append_tlv(nullptr, 0, 0x10000, 1, value, &out, &out_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(append_tlv(nullptr, 0, 0x01, 1, value, nullptr, &out_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(append_tlv(nullptr, 0, 0x01, 1, value, &out, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);

    qv_test::allocation_tracker tracker;
    // Makes the first allocation under this tracker fail. The live count of 0 afterwards shows
    // that the failed call left no memory behind.
    tracker.fail_at(1);
    out_length = 5;
    EXPECT_EQ(append_tlv(value, 1, 0x01, 1, value, &out, &out_length), QV_ERR_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_length, 0u);
    EXPECT_EQ(tracker.live(), 0u);
}

TEST(TlvBuilder, AppendsElementsAndWrapsThemBehindThePrefix) {
    std::uint8_t* out = nullptr;
    std::uint32_t out_length = 0;
    {
        // Declared before the builder and so destroyed after it, which keeps the tracker in place
        // while the builder is torn down.
        qv_test::allocation_tracker tracker;
        tlv_builder builder;
        const std::uint8_t two[2] = {0xAA, 0xBB};
        ASSERT_EQ(builder.append(0x00, 2, two), QV_OK);
        ASSERT_EQ(builder.append(0x01, 0, nullptr), QV_OK);
        // A refused element leaves the string as it was.
        EXPECT_EQ(builder.append(0x10000, 0, nullptr), QV_ERR_BAD_ARGUMENT);
        // 00 02 AA BB takes four bytes and 01 00 two, so the refused element added nothing.
        // Together with the two prefix bytes this gives the length 0x08 in the wrapped result.
        EXPECT_EQ(builder.length(), 6u);
        const std::uint8_t prefix[2] = {0x03, 0x7F};
        ASSERT_EQ(builder.wrap(0xC7, prefix, 2, &out, &out_length), QV_OK);
        EXPECT_EQ(bytes(out, out + out_length), (bytes{0xC7, 0x08, 0x03, 0x7F, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x00}));
        qv_release(out);

        // Out of memory for the value buffer: 9 and nothing to release.
        tracker.fail_at(tracker.allocations() + 1);
        out = reinterpret_cast<std::uint8_t*>(1);
        EXPECT_EQ(builder.wrap(0xC7, prefix, 2, &out, &out_length), QV_ERR_NO_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(out_length, 0u);
    }
    // An empty builder wraps the prefix alone.
    tlv_builder empty;
    const std::uint8_t version = 0x03;
    ASSERT_EQ(empty.wrap(0xC5, &version, 1, &out, &out_length), QV_OK);
    EXPECT_EQ(bytes(out, out + out_length), (bytes{0xC5, 0x01, 0x03}));
    qv_release(out);
}

// The card's narrower reading: 83 and 80 length forms are refused although
// the host's reader takes 83, and a form whose bytes are missing is refused.
TEST(CardElementReader, AcceptsOnlyTheCardsLengthForms) {
    struct length_case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t length, header_size;
    };
    const length_case cases[] = {
        {{0x01, 0x00}, 0, 2},
        {{0x01, 0x7F}, 127, 2},
        {{0x01, 0x81, 0xC8}, 200, 3},
        {{0x01, 0x82, 0x01, 0x2C}, 300, 4},
        {{0x01, 0x81}, 0, 0},
        {{0x01, 0x82, 0x01}, 0, 0},
        {{0x01, 0x83, 0x00, 0x01, 0x2C}, 0, 0},
        {{0x01, 0x80}, 0, 0},
        {{0x01}, 0, 0},
    };
    for (const length_case& c : cases) {
        const qv::card_element_length e =
            qv::read_card_element_length(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
        EXPECT_EQ(e.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(e.header_size, c.header_size) << testing::PrintToString(c.bytes);
    }
}

TEST(CardElementReader, WalksAsFarAsTheOuterLengthCountedFromTheBufferStart) {
    struct walk_case {
        std::vector<std::uint8_t> bytes;
        qv::result code;
        std::vector<std::uint8_t> tags;
    };
    const walk_case cases[] = {
        // Two inner elements, the last ending where the walk bound is.
        {{0xC6, 0x06, 0x03, 0x00, 0x01, 0xAA, 0x5A, 0x00}, QV_OK, {0x00, 0x5A}},
        // The offset passes the outer length (6) at 7: the last byte of the
        // value is never read, as on the card.
        {{0xC6, 0x06, 0x03, 0x00, 0x02, 0xAA, 0xBB, 0x5A}, QV_OK, {0x00}},
        // An inner element longer than the rest of the outer value.
        {{0xC6, 0x05, 0x03, 0x00, 0x05, 0xAA, 0xBB}, QV_ERR_WRONG_PREFIX, {}},
        // A refused length form inside.
        {{0xC6, 0x05, 0x03, 0x00, 0x83, 0x00, 0x00}, QV_ERR_WRONG_PREFIX, {}},
    };
    for (const walk_case& c : cases) {
        qv::card_element_length outer{};
        const auto size = static_cast<std::uint32_t>(c.bytes.size());
        ASSERT_EQ(qv::read_card_outer_element(c.bytes.data(), size, &outer), QV_OK);
        std::vector<std::uint8_t> tags;
        const qv::result r = qv::walk_card_elements(c.bytes.data(), outer.header_size + 1, outer.length,
                                                    outer.header_size + outer.length,
                                                    [&](std::uint8_t tag, const std::uint8_t*, std::uint32_t) {
                                                        tags.push_back(tag);
                                                    });
        EXPECT_EQ(r, c.code) << testing::PrintToString(c.bytes);
        if (c.code == QV_OK) {
            EXPECT_EQ(tags, c.tags) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(CardElementReader, OuterElementNeedsItsFormByteAndAValueInsideTheBuffer) {
    const std::vector<std::vector<std::uint8_t>> refused = {
        {0xC6, 0x00},                    // empty value
        {0xC6, 0x03, 0x03, 0x00},        // value past the buffer
        {0xC6, 0x02, 0x02, 0x00},        // another form byte
        {0xC6, 0x83, 0x00, 0x00, 0x01},  // length form the card refuses
    };
    for (const auto& bytes : refused) {
        qv::card_element_length outer{};
        EXPECT_EQ(qv::read_card_outer_element(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &outer),
                  QV_ERR_WRONG_PREFIX)
            << testing::PrintToString(bytes);
    }
}
