#pragma once

// Model matching: the registered model that fits a requested ICAO type, airline and livery best,
// falling back to look-alike types (related groups), aircraft of the same kind, engines and wake
// category, and finally the default type. Quality: lower is better. Plus the direct look-ups.

#include "CSLModels.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace MPA {

// A quality worse than any (model, criterion) pair: where a search starts, and the penalty when
// it finds nothing.
constexpr int DOC8643_MATCH_WORST_QUAL = 2048;

// The best model for the request (out), and the quality; -1 without any registered model.
int CSLModelMatching(const std::string &type, const std::string &airline, const std::string &livery,
                     CSLModel *&pModel);
// One search; adds to quality (best pair + 1, or 2048 when nothing was found) and returns whether
// a model was found. With bIgnoreNoMatch, pairs that match in nothing are no candidates.
bool CSLFindMatch(const std::string &type, const std::string &airline, const std::string &livery,
                  bool bIgnoreNoMatch, int &quality, CSLModel *&pModel);

// The library's random numbers, 0..2^31-1, from a generator of its own that can be seeded.
void RandomSeed(uint32_t seed);
uint32_t RandomNext();
// Index into a range of n elements for the random value r: n x (r x 2^-31), truncated, in single
// precision; a result of n (rounding) gives n - 1.
size_t RandomIndex(size_t n, uint32_t r);

// A random element of the range [first, last); first for a range of 0 or 1 elements.
template <typename It>
It iterRnd(It first, It last)
{
    const auto n = static_cast<size_t>(std::distance(first, last));
    if (n <= 1)
        return first;
    std::advance(first, static_cast<typename std::iterator_traits<It>::difference_type>(RandomIndex(n, RandomNext())));
    return first;
}

// The model of that id when it has objects that are not invalid; else null. *pIter (when given)
// is the found position or the registry's end.
CSLModel *CSLModelById(const std::string &cslId, CSLModelMap::iterator *pIter = nullptr);
CSLModel *CSLModelByKey(const std::string &key, CSLModelMap::iterator *pIter = nullptr);
// The model that the remote feed names by package short id and (a prefix of) its short id.
CSLModel *CSLModelByPkgShortId(uint16_t pkgShortId, const std::string &shortId);

// A value copy of what a model offers for display.
struct CSLModelInfo_t
{
    struct MatchCrit_t
    {
        std::string airline;
        std::string livery;
    };
    std::string cslId;
    std::string modelName;
    std::string pkgPath;
    int lineNo = 0;
    std::string icaoType;
    std::string classification;
    std::string wtc;
    std::vector<MatchCrit_t> matchCriteria;

    CSLModelInfo_t() = default;
    explicit CSLModelInfo_t(const CSLModel &mdl);
};

}  // namespace MPA
