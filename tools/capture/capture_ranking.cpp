#include "capture/capture_ranking.h"

#include "analysis.h"
#include "inspect/inspect.h"

namespace qvtool {

int reference_tile_score(const gray_image& image, const std::vector<std::uint8_t>& header) {
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    if (qv::parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &parsed) != QV_OK ||
        parsed.tile_count == 0)
        return -1;
    try {
        const analysis a = analyse_image(image);
        qv::tile_search_result found{};
        if (qv::find_reference_tile(a.context.get(), &parsed, &found) != QV_OK) return -1;
        return static_cast<int>(found.score[found.best]);
    } catch (const library_error&) {
        return -1;
    }
}

std::size_t best_capture(const std::vector<int>& scores) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best]) best = i;
    return best;
}

}  // namespace qvtool
