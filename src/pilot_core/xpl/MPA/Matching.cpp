// Model matching and the look-ups of models by id, key and package short id.
//
// The quality of a (model, criterion) pair is made of bits that depend on the model's type alone
// (type, related group, classification, wake category) and bits that depend on the criterion
// (livery, airline, airline within the group). So a search needs no walk over all pairs: per
// type of model, a pair that matches neither the requested airline nor the livery has one known
// quality; only the pairs that carry the requested airline or livery can do better, and those
// are listed per airline and per livery. Matching reads a compact copy of the registry made
// whenever the registry has changed. The result is that of comparing every pair: the best
// quality, and a random pair among all pairs of that quality, each with the same chance.

#include "Matching.h"

#include "Utilities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>

namespace MPA {

namespace {

std::mt19937 gRandom(5489u);

constexpr uint32_t NO_ID = 0xFFFFFFFFu;  // a requested text no model carries

// What matching reads of one aircraft type: a model's own quality bits depend on its type alone.
struct IdxType
{
    int32_t group;
    uint32_t wtc;  // the wake category's 4 bytes
    char kind, engines, engineType;
    bool heli;
    std::vector<uint32_t> crits;  // the criteria of its models, in registry order
};

// The registry as numbers: airlines and liveries as text numbers (from 1, 0 for empty), types as
// indexes, and per criterion its model.
struct MatchIndex
{
    const CSLModelMap *map = nullptr;
    uint64_t gen = 0;
    std::unordered_map<std::string, uint32_t> texts;
    std::unordered_map<std::string, uint32_t> typeIds;
    std::vector<IdxType> types;
    std::vector<CSLModel *> mdl;                           // in registry order
    std::vector<uint32_t> critMdl;                         // criterion -> model
    std::vector<uint32_t> critType;                        // criterion -> type
    std::vector<uint32_t> critAirline, critLivery;         // criterion -> text number
    std::vector<const CSLModel::MatchCritTy *> critPtr;    // criterion -> the model's criterion
    std::vector<std::vector<uint32_t>> byAirline, byLivery;  // text number -> criteria, in order

    uint32_t Text(const std::string &s)
    {
        if (s.empty())
            return 0;
        return texts.try_emplace(s, static_cast<uint32_t>(texts.size() + 1)).first->second;
    }
    uint32_t FindText(const std::string &s) const
    {
        if (s.empty())
            return 0;
        const auto it = texts.find(s);
        return it == texts.end() ? NO_ID : it->second;
    }
};

MatchIndex gIdx;

uint32_t Packed(const char (&field)[4])
{
    uint32_t v = 0;
    std::memcpy(&v, field, sizeof(v));
    return v;
}

bool IsHeli(char kind)
{
    return kind == 'H' || kind == 'G';
}

const MatchIndex &Index()
{
    const CSLModelMap &reg = glob.mapCSLModels;
    if (gIdx.map == &reg && gIdx.gen == reg.Generation())
        return gIdx;
    MatchIndex idx;
    idx.map = &reg;
    idx.gen = reg.Generation();
    idx.mdl.reserve(reg.size());
    for (auto it = glob.mapCSLModels.begin(); it != glob.mapCSLModels.end(); ++it) {
        CSLModel &mdl = it->second;
        const auto [type, added] = idx.typeIds.try_emplace(mdl.icaoType, static_cast<uint32_t>(idx.types.size()));
        if (added) {
            const Doc8643 &doc = mdl.pDoc8643 != nullptr ? *mdl.pDoc8643 : DOC8643_EMPTY;
            idx.types.push_back({mdl.related, Packed(doc.wtc), doc.classification[0], doc.classification[1],
                                 doc.classification[2], IsHeli(doc.classification[0]), {}});
        }
        const uint32_t m = static_cast<uint32_t>(idx.mdl.size());
        idx.mdl.push_back(&mdl);
        for (const CSLModel::MatchCritTy &mc : mdl.matchCriteria) {
            const uint32_t c = static_cast<uint32_t>(idx.critMdl.size());
            idx.critMdl.push_back(m);
            idx.critType.push_back(type->second);
            idx.critAirline.push_back(idx.Text(mc.airline));
            idx.critLivery.push_back(idx.Text(mc.livery));
            idx.critPtr.push_back(&mc);
            idx.types[type->second].crits.push_back(c);
        }
    }
    idx.byAirline.resize(idx.texts.size() + 1);
    idx.byLivery.resize(idx.texts.size() + 1);
    for (uint32_t c = 0; c < idx.critMdl.size(); ++c) {
        if (idx.critAirline[c] != 0)
            idx.byAirline[idx.critAirline[c]].push_back(c);
        if (idx.critLivery[c] != 0)
            idx.byLivery[idx.critLivery[c]].push_back(c);
    }
    gIdx = std::move(idx);
    return gIdx;
}

}  // namespace

void RandomSeed(uint32_t seed)
{
    gRandom.seed(seed);
}

uint32_t RandomNext()
{
    return static_cast<uint32_t>(gRandom() >> 1);  // 0..2^31-1
}

size_t RandomIndex(size_t n, uint32_t r)
{
    const float f = static_cast<float>(n) * (static_cast<float>(r) * (1.0f / 2147483648.0f));
    const size_t idx = static_cast<size_t>(f);
    return idx >= n ? n - 1 : idx;
}

bool CSLFindMatch(const std::string &type, const std::string &airline, const std::string &livery,
                  bool bIgnoreNoMatch, int &quality, CSLModel *&pModel)
{
    pModel = nullptr;
    if (glob.mapCSLModels.empty()) {
        quality += DOC8643_MATCH_WORST_QUAL;
        return false;
    }

    const Doc8643 &rq = Doc8643Get(type);
    const int rqGroup = RelatedGet(type);
    if (glob.logMatching && glob.logLvl.load() <= logINFO)
        LOG_MSG(logINFO, "MATCH INPUT: Type=%s (WTC=%s,Class=%s,Related=%d), Airline=%s, Livery=%s", type.c_str(),
                rq.wtc, rq.classification, rqGroup, airline.c_str(), livery.c_str());

    const MatchIndex &idx = Index();
    const uint32_t rqAirline = idx.FindText(airline);
    const uint32_t rqLivery = idx.FindText(livery);
    const auto rqTypeIt = idx.typeIds.find(type);
    const size_t rqType = type.empty() || rqTypeIt == idx.typeIds.end() ? SIZE_MAX : rqTypeIt->second;
    const bool rqNoWtc = rq.wtc[0] == '\0';
    const uint32_t rqWtc = Packed(rq.wtc);
    const char rqKind = rq.classification[0], rqEngines = rq.classification[1], rqEngineType = rq.classification[2];
    const bool rqHeli = IsHeli(rqKind);

    // A type in a related group searches only the models of its group, unless the group has none.
    bool groupOnly = false;
    if (rqGroup != 0)
        for (const IdxType &ty : idx.types)
            groupOnly = groupOnly || ty.group == rqGroup;

    // Per type: the bits of its models (4 type, 16 group, 32..512 classification and wake
    // category), and the quality of a pair that carries neither the airline nor the livery.
    const size_t nTypes = idx.types.size();
    std::vector<int> typeBits(nTypes), plainQ(nTypes);
    std::vector<char> inRange(nTypes);
    int best = DOC8643_MATCH_WORST_QUAL;
    for (size_t t = 0; t < nTypes; ++t) {
        const IdxType &ty = idx.types[t];
        inRange[t] = !groupOnly || ty.group == rqGroup;
        int q = 0;
        if (t != rqType)
            q |= 4;
        if (rqGroup == 0 || ty.group != rqGroup)
            q |= 16;
        if (rqNoWtc) {
            q |= 32 | 64 | 128 | 256 | 512;
        } else {
            if (ty.engineType != rqEngineType)
                q |= 32;
            if (ty.engines != rqEngines)
                q |= 64;
            if (ty.wtc != rqWtc)
                q |= 128;
            if (ty.kind != rqKind)
                q |= 256;
            if (ty.heli != rqHeli)
                q |= 512;
        }
        typeBits[t] = q;
        plainQ[t] = q | 1 | 2 | 8;
        if (inRange[t] && !ty.crits.empty() && !(bIgnoreNoMatch && plainQ[t] == 1023))
            best = std::min(best, plainQ[t]);
    }

    // The pairs that carry the requested airline or livery (each pair once).
    const bool anyAirline = rqAirline != 0 && rqAirline != NO_ID;
    const bool anyLivery = rqLivery != 0 && rqLivery != NO_ID;
    std::vector<std::pair<uint32_t, int>> matched;  // (criterion, quality)
    auto pairQuality = [&](uint32_t c) {
        const uint32_t t = idx.critType[c];
        const bool airlineEq = anyAirline && idx.critAirline[c] == rqAirline;
        const bool sameGroup = (typeBits[t] & 16) == 0;
        return typeBits[t] | (anyLivery && idx.critLivery[c] == rqLivery ? 0 : 1) | (airlineEq ? 0 : 2) |
               (sameGroup && airlineEq ? 0 : 8);
    };
    if (anyAirline)
        for (uint32_t c : idx.byAirline[rqAirline])
            if (inRange[idx.critType[c]])
                matched.emplace_back(c, pairQuality(c));
    if (anyLivery)
        for (uint32_t c : idx.byLivery[rqLivery])
            if (inRange[idx.critType[c]] && !(anyAirline && idx.critAirline[c] == rqAirline))
                matched.emplace_back(c, pairQuality(c));
    for (const auto &[c, q] : matched)
        best = std::min(best, q);

    if (bIgnoreNoMatch && best >= DOC8643_MATCH_WORST_QUAL) {
        quality += DOC8643_MATCH_WORST_QUAL;
        return false;
    }
    LOG_ASSERT(best < DOC8643_MATCH_WORST_QUAL);

    // Every pair of the best quality: all pairs of a type whose plain pairs have it (a type with
    // a better pair would have lowered the best), and the matched pairs that have it.
    size_t n = 0;
    for (size_t t = 0; t < nTypes; ++t)
        if (inRange[t] && plainQ[t] == best)
            n += idx.types[t].crits.size();
    for (const auto &[c, q] : matched)
        n += q == best ? 1 : 0;
    size_t k = n <= 1 ? 0 : RandomIndex(n, RandomNext());
    uint32_t chosen = 0;
    bool found = false;
    for (size_t t = 0; t < nTypes && !found; ++t) {
        if (!inRange[t] || plainQ[t] != best)
            continue;
        const std::vector<uint32_t> &crits = idx.types[t].crits;
        if (k < crits.size()) {
            chosen = crits[k];
            found = true;
        } else {
            k -= crits.size();
        }
    }
    for (size_t i = 0; i < matched.size() && !found; ++i) {
        if (matched[i].second != best)
            continue;
        if (k == 0) {
            chosen = matched[i].first;
            found = true;
        } else {
            --k;
        }
    }
    LOG_ASSERT(found);

    quality += best + 1;
    pModel = idx.mdl[idx.critMdl[chosen]];
    const CSLModel::MatchCritTy *chosenCrit = idx.critPtr[chosen];
    if (glob.logMatching && glob.logLvl.load() <= logINFO)
        LOG_MSG(logINFO,
                "MATCH FOUND: Type=%s (WTC=%s,Class=%s,Related=%d), Airline=%s, Livery=%s / Quality = %d -> %s",
                pModel->icaoType.c_str(), pModel->pDoc8643->wtc, pModel->pDoc8643->classification, pModel->related,
                chosenCrit->airline.c_str(), chosenCrit->livery.c_str(), quality, pModel->modelName.c_str());
    return true;
}

int CSLModelMatching(const std::string &type, const std::string &airline, const std::string &livery,
                     CSLModel *&pModel)
{
    pModel = nullptr;
    int quality = 0;
    if (glob.mapCSLModels.empty()) {
        LOG_MSG(logERR, "MATCH ABORTED - There is not any single CSL model available!");
        return -1;
    }

    const std::string searched = type.empty() ? glob.defaultICAO : type;
    const bool ignoreNoMatch = searched != glob.defaultICAO && !Doc8643IsTypeValid(searched);
    if (CSLFindMatch(searched, airline, livery, ignoreNoMatch, quality, pModel))
        return quality;
    if (searched != glob.defaultICAO && CSLFindMatch(glob.defaultICAO, airline, livery, false, quality, pModel))
        return quality;

    // last resort: any model
    pModel = &iterRnd(glob.mapCSLModels.begin(), glob.mapCSLModels.end())->second;
    if (glob.logMatching && glob.logLvl.load() <= logWARN) {
        const bool hasCrit = !pModel->matchCriteria.empty();
        LOG_MSG(logWARN, "MATCH ERROR: Using a RANDOM model: %s %s %s - model %s", pModel->icaoType.c_str(),
                hasCrit ? pModel->matchCriteria.front().airline.c_str() : "",
                hasCrit ? pModel->matchCriteria.front().livery.c_str() : "", pModel->modelName.c_str());
    }
    return quality + 1;
}

// ---- look-ups

CSLModel *CSLModelById(const std::string &cslId, CSLModelMap::iterator *pIter)
{
    auto it = std::find_if(glob.mapCSLModels.begin(), glob.mapCSLModels.end(),
                           [&](const auto &entry) { return entry.second.cslId == cslId; });
    if (pIter != nullptr)
        *pIter = it;
    if (it == glob.mapCSLModels.end() || it->second.objects.empty() || it->second.GetObjState() == OLS_INVALID)
        return nullptr;
    return &it->second;
}

CSLModel *CSLModelByKey(const std::string &key, CSLModelMap::iterator *pIter)
{
    auto it = glob.mapCSLModels.find(key);
    if (pIter != nullptr)
        *pIter = it;
    return it == glob.mapCSLModels.end() ? nullptr : &it->second;
}

CSLModel *CSLModelByPkgShortId(uint16_t pkgShortId, const std::string &shortId)
{
    CSLModel *answer = nullptr;
    bool samePkg = false;
    for (auto &[key, mdl] : glob.mapCSLModels) {
        if (mdl.shortId.compare(0, shortId.size(), shortId) != 0)
            continue;
        if (mdl.pkgShortId == pkgShortId) {
            answer = &mdl;
            samePkg = true;
            break;
        }
    }
    if (samePkg) {
        if (answer->objects.empty())
            return nullptr;
    } else {
        for (auto &[key, mdl] : glob.mapCSLModels) {
            if (mdl.shortId.compare(0, shortId.size(), shortId) == 0 && !mdl.objects.empty() &&
                mdl.GetObjState() != OLS_INVALID) {
                answer = &mdl;
                break;
            }
        }
    }
    return answer != nullptr && answer->GetObjState() != OLS_INVALID ? answer : nullptr;
}

CSLModelInfo_t::CSLModelInfo_t(const CSLModel &mdl)
    : cslId(mdl.cslId),
      modelName(mdl.modelName),
      pkgPath(mdl.pkgPath),
      lineNo(mdl.lineNo),
      icaoType(mdl.icaoType),
      classification(mdl.pDoc8643 != nullptr ? mdl.pDoc8643->classification : ""),
      wtc(mdl.pDoc8643 != nullptr ? mdl.pDoc8643->wtc : "")
{
    for (const CSLModel::MatchCritTy &mc : mdl.matchCriteria)
        matchCriteria.push_back({mc.airline, mc.livery});
}

}  // namespace MPA
