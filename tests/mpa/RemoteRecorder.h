#pragma once

// Receiver callbacks that record what they were handed, reading every byte of each datagram they
// get (so that a datagram shorter than it claims shows under the address sanitizer), and helpers
// that build datagrams byte by byte.

#include "Remote.h"

#include <netinet/in.h>
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct RemoteRecorder
{
    struct Call
    {
        MPA::RemoteMsgTy type;
        std::vector<uint8_t> bytes;  // the datagram as handed over
        bool local = false;          // sender address is one of ours
        std::string fromTxt;
    };

    static RemoteRecorder &Get()
    {
        static RemoteRecorder r;
        return r;
    }

    MPA::RemoteCBFctTy Callbacks() const
    {
        MPA::RemoteCBFctTy cb;
        cb.onSettings = [](const MPA::InetAddrTy &from, const std::string &sFrom, const MPA::RemoteMsgSettingsTy &m) {
            Get().Add(MPA::RMT_MSG_SETTINGS, &m, sizeof(m), from, sFrom);
        };
        cb.onAcDetails = [](const MPA::InetAddrTy &from, size_t len, const MPA::RemoteMsgAcDetailTy &m) {
            Get().Add(MPA::RMT_MSG_AC_DETAIL, &m, len, from, {});
        };
        cb.onAcPosUpdate = [](const MPA::InetAddrTy &from, size_t len, const MPA::RemoteMsgAcPosUpdateTy &m) {
            Get().Add(MPA::RMT_MSG_AC_POS_UPDATE, &m, len, from, {});
        };
        cb.onAcAnim = [](const MPA::InetAddrTy &from, size_t len, const MPA::RemoteMsgAcAnimTy &m) {
            // Walk the records as a remote client does.
            for (const MPA::RemoteAcAnimTy *p = MPA::RemoteMsgAcAnimTy::next(&m, len); p != nullptr;
                 p = MPA::RemoteMsgAcAnimTy::next(&m, len, p))
                for (size_t k = 0; k < p->numVals; ++k) {
                    ++Get().animPairs;
                    if (p->v[k].idx >= MPA::RMT_V_COUNT)
                        ++Get().badAnimIndexes;
                }
            Get().Add(MPA::RMT_MSG_AC_ANIM, &m, len, from, {});
        };
        cb.onAcRemove = [](const MPA::InetAddrTy &from, size_t len, const MPA::RemoteMsgAcRemoveTy &m) {
            Get().Add(MPA::RMT_MSG_AC_REMOVE, &m, len, from, {});
        };
        return cb;
    }

    void Add(MPA::RemoteMsgTy ty, const void *p, size_t len, const MPA::InetAddrTy &from, const std::string &fromTxt)
    {
        const auto *b = static_cast<const uint8_t *>(p);
        Call c{ty, std::vector<uint8_t>(b, b + len), false, fromTxt};
        c.local = len > 1 && (b[1] & 1) != 0;
        (void)from;
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(std::move(c));
    }

    std::vector<Call> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls.size();
    }

    void Clear()
    {
        Take();
        animPairs = badAnimIndexes = 0;
    }

    std::mutex m;
    std::vector<Call> calls;
    size_t animPairs = 0;       // pairs walked in animation datagrams
    size_t badAnimIndexes = 0;  // of them with an index beyond the feed's
};

// Datagram builders: header bytes, then records as given.
namespace rmt {

using Bytes = std::vector<uint8_t>;

inline Bytes Header(uint8_t type, uint8_t version, uint8_t pluginLow = 7)
{
    return Bytes{static_cast<uint8_t>(type | (version << 4)), 0, pluginLow, 0, 0, 0, 0, 0};
}

inline void PutU32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A datagram of n fixed-size records, record i starting with id firstId + i, the rest filled.
inline Bytes Records(uint8_t type, uint8_t version, size_t recSize, size_t n, uint32_t firstId = 1, uint8_t fill = 0)
{
    Bytes b = Header(type, version);
    for (size_t i = 0; i < n; ++i) {
        PutU32(b, firstId + static_cast<uint32_t>(i));
        b.insert(b.end(), recSize - 4, fill);
    }
    return b;
}

// An animation datagram of records, each given as (id, pairs of index and value).
inline Bytes Anim(const std::vector<std::pair<uint32_t, std::vector<std::pair<uint8_t, uint8_t>>>> &recs)
{
    Bytes b = Header(MPA::RMT_MSG_AC_ANIM, 0);
    for (const auto &r : recs) {
        PutU32(b, r.first);
        b.push_back(static_cast<uint8_t>(r.second.size()));
        b.push_back(0);
        for (const auto &pv : r.second) {
            b.push_back(pv.first);
            b.push_back(pv.second);
        }
    }
    return b;
}

inline struct sockaddr_storage From(const char *ip, uint16_t port = 49788)
{
    struct sockaddr_storage ss{};
    auto *in = reinterpret_cast<struct sockaddr_in *>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, ip, &in->sin_addr);
    return ss;
}

}  // namespace rmt
