// Model matching and the look-ups of models by id, key and package short id.
//
// Every search scans all (model, criterion) pairs of its range, as the quality needs. To keep a
// search at 20,000 models within microseconds, it scans a compact copy of what matching reads
// (texts as numbers, classification letters, groups), in registry order, made again whenever
// the registry has changed.

#include "Matching.h"

#include "Utilities.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>

namespace MPA {

namespace {

std::mt19937 gRandom(5489u);

constexpr uint32_t NO_ID = 0xFFFFFFFFu;  // a requested text no model carries

struct IdxCrit
{
    uint32_t airline;  // 0: empty
    uint32_t livery;   // 0: empty
    const CSLModel::MatchCritTy *crit;
};

struct IdxModel
{
    const std::string *key;
    CSLModel *mdl;
    int32_t group;
    uint32_t type;
    uint32_t wtc;  // the wake category's 4 bytes
    char kind, engines, engineType;
    bool heli;
    uint32_t critBegin, critEnd;
};

struct MatchIndex
{
    const CSLModelMap *map = nullptr;
    uint64_t gen = 0;
    std::unordered_map<std::string, uint32_t> ids;  // texts as numbers, from 1
    std::vector<IdxModel> models;
    std::vector<IdxCrit> crits;

    uint32_t Intern(const std::string &s)
    {
        if (s.empty())
            return 0;
        return ids.try_emplace(s, static_cast<uint32_t>(ids.size() + 1)).first->second;
    }
    uint32_t Find(const std::string &s) const
    {
        if (s.empty())
            return 0;
        const auto it = ids.find(s);
        return it == ids.end() ? NO_ID : it->second;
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
    gIdx = MatchIndex();
    gIdx.map = &reg;
    gIdx.gen = reg.Generation();
    gIdx.models.reserve(reg.size());
    for (auto it = glob.mapCSLModels.begin(); it != glob.mapCSLModels.end(); ++it) {
        CSLModel &mdl = it->second;
        const Doc8643 &doc = mdl.pDoc8643 != nullptr ? *mdl.pDoc8643 : DOC8643_EMPTY;
        IdxModel m{&it->first, &mdl, mdl.related, gIdx.Intern(mdl.icaoType), Packed(doc.wtc),
                   doc.classification[0], doc.classification[1], doc.classification[2],
                   IsHeli(doc.classification[0]), static_cast<uint32_t>(gIdx.crits.size()), 0};
        for (const CSLModel::MatchCritTy &mc : mdl.matchCriteria)
            gIdx.crits.push_back({gIdx.Intern(mc.airline), gIdx.Intern(mc.livery), &mc});
        m.critEnd = static_cast<uint32_t>(gIdx.crits.size());
        gIdx.models.push_back(m);
    }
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
    const uint32_t rqType = idx.Find(type);
    const uint32_t rqAirline = idx.Find(airline);
    const uint32_t rqLivery = idx.Find(livery);
    const bool rqNoWtc = rq.wtc[0] == '\0';
    const uint32_t rqWtc = Packed(rq.wtc);
    const char rqKind = rq.classification[0], rqEngines = rq.classification[1], rqEngineType = rq.classification[2];
    const bool rqHeli = IsHeli(rqKind);

    // A type in a related group searches only the models of its group (adjacent in key order),
    // unless the group has none.
    auto first = idx.models.begin(), last = idx.models.end();
    if (rqGroup != 0) {
        const std::string lo = CSLModelGetKeyStr(rqGroup, "", "");
        const std::string hi = CSLModelGetKeyStr(rqGroup, "~~~~", "~~~~");
        const auto b = std::lower_bound(idx.models.begin(), idx.models.end(), lo,
                                        [](const IdxModel &m, const std::string &k) { return *m.key < k; });
        const auto e = std::upper_bound(b, idx.models.end(), hi,
                                        [](const std::string &k, const IdxModel &m) { return k < *m.key; });
        if (b != e) {
            first = b;
            last = e;
        }
    }

    int best = DOC8643_MATCH_WORST_QUAL;
    std::vector<std::pair<const IdxModel *, const IdxCrit *>> cands;  // the pairs of the best quality
    for (auto m = first; m != last; ++m) {
        // bits that depend on the model alone
        int mq = 0;
        if (rqType == 0 || rqType != m->type)
            mq |= 4;
        const bool sameGroup = rqGroup != 0 && m->group == rqGroup;
        if (!sameGroup)
            mq |= 16;
        if (rqNoWtc) {
            mq |= 32 | 64 | 128 | 256 | 512;
        } else {
            if (m->engineType != rqEngineType)
                mq |= 32;
            if (m->engines != rqEngines)
                mq |= 64;
            if (m->wtc != rqWtc)
                mq |= 128;
            if (m->kind != rqKind)
                mq |= 256;
            if (m->heli != rqHeli)
                mq |= 512;
        }
        if (mq > best)
            continue;  // no criterion can make up for it
        for (uint32_t c = m->critBegin; c < m->critEnd; ++c) {
            const IdxCrit &crit = idx.crits[c];
            int q = mq;
            if (rqLivery == 0 || crit.livery != rqLivery)
                q |= 1;
            const bool airlineEq = rqAirline != 0 && crit.airline == rqAirline;
            if (!airlineEq)
                q |= 2;
            if (!(sameGroup && airlineEq))
                q |= 8;
            if (bIgnoreNoMatch && q == 1023)
                continue;
            if (q < best) {
                best = q;
                cands.clear();
            }
            if (q == best)
                cands.emplace_back(&*m, &crit);
        }
    }

    if (bIgnoreNoMatch && cands.empty()) {
        quality += DOC8643_MATCH_WORST_QUAL;
        return false;
    }
    LOG_ASSERT(best < DOC8643_MATCH_WORST_QUAL);

    quality += best + 1;
    const auto chosen = *iterRnd(cands.begin(), cands.end());
    pModel = chosen.first->mdl;
    if (glob.logMatching && glob.logLvl.load() <= logINFO)
        LOG_MSG(logINFO,
                "MATCH FOUND: Type=%s (WTC=%s,Class=%s,Related=%d), Airline=%s, Livery=%s / Quality = %d -> %s",
                pModel->icaoType.c_str(), pModel->pDoc8643->wtc, pModel->pDoc8643->classification, pModel->related,
                chosen.second->crit->airline.c_str(), chosen.second->crit->livery.c_str(), quality,
                pModel->modelName.c_str());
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
