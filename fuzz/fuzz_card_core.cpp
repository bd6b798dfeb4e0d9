// The card core against the library's card comparison on an arbitrary
// template and arbitrary verification data (exact-size heap copies): any
// difference in code, score or kind of comparison is a finding.
#include <cstdint>

#include "card_core.h"
#include "fuzz_support.h"
#include "validate/card_decision.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::split_input in(data, size);
    const auto template_length = static_cast<std::uint32_t>(in.first.size());
    const auto data_length = static_cast<std::uint32_t>(in.second.size());

    qv::card_decision library{};
    qv::decide_on_card(in.first.data(), template_length, in.second.data(), data_length, &library);
    card_core_decision core{};
    const std::int32_t code = card_core_compare(in.first.data(), template_length, in.second.data(), data_length, &core);
    qv_fuzz::require(code == core.code, "card_core_compare returns its decision's code");
    qv_fuzz::require(core.code == library.code, "the card core's code is the library's");
    qv_fuzz::require(core.score == library.score, "the card core's score is the library's");
    qv_fuzz::require(core.kind == static_cast<std::int32_t>(library.kind), "the card core chooses the library's comparison");
    return 0;
}
