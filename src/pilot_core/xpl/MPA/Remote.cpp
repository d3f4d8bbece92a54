// The remote feed's sender and receiver.

#include "Remote.h"

#include "Aircraft.h"
#include "Utilities.h"

#include "Utility.h"
#include "WarningLimiter.h"

#include "XPLMGraphics.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MPA {

namespace {

// ---- queue records

// A queue entry; alone it is the marker that sends what was collected so far.
struct RmtDataBaseTy
{
    RemoteMsgTy msgTy;
    explicit RmtDataBaseTy(RemoteMsgTy ty = RMT_MSG_SEND) : msgTy(ty) {}
    virtual ~RmtDataBaseTy() = default;
};

// One record of a type.
template <class RecT, RemoteMsgTy TY>
struct RmtDataEnqeueTy : public RmtDataBaseTy
{
    RecT data;
    explicit RmtDataEnqeueTy(const RecT &rec) : RmtDataBaseTy(TY), data(rec) {}
};
using RmtDataAcDetailTy = RmtDataEnqeueTy<RemoteAcDetailTy, RMT_MSG_AC_DETAIL>;
using RmtDataAcPosUpdateTy = RmtDataEnqeueTy<RemoteAcPosUpdateTy, RMT_MSG_AC_POS_UPDATE>;
using RmtDataAcRemoveTy = RmtDataEnqeueTy<RemoteAcRemoveTy, RMT_MSG_AC_REMOVE>;

// One animation record with room for every index.
struct RmtDataAcAnimTy : public RmtDataBaseTy
{
    RemoteAcAnimTy data;
    explicit RmtDataAcAnimTy(MPAPlaneID id) : RmtDataBaseTy(RMT_MSG_AC_ANIM), data(id) {}
    void add(size_t idx, float value) { data.add(idx, value); }
};

// What was last sent for one aircraft.
struct RmtAcCacheTy
{
    uint32_t fullUpdGrp = 0;  // 1..10
    float ts = 0.0f;          // network time of the last record
    double lat = 0.0, lon = 0.0, alt_ft = 0.0;
    XPLMDrawInfo_t drawInfo{};
    std::vector<float> v;
    bool bValid = false, bVisible = false, bRender = false;
    const CSLModel *pCSLModel = nullptr;  // not owned

    RmtAcCacheTy();
};

// ---- state

// The feed's configuration, copied on the main thread when the thread starts.
struct RmtCfgTy
{
    std::string group;
    int port = 0;
    int ttl = 0;
    size_t bufSize = 0;
    bool logDebug = false;
};

std::unique_ptr<UDPMulticast> gpMc;  // the feed's socket object
std::thread gThrMC;                  // the multicast thread, sender or receiver
std::atomic<bool> gbStopMCThread{false};
int gSelfPipe[2] = {-1, -1};  // wakes the thread's wait; made before it starts, closed after it ended
std::atomic<int> gCntMCErr{0};

std::mutex gmutexRmtData;  // the send queue and the settings datagram
// The main thread's hold of gmutexRmtData through a sending pass (main thread only).
std::unique_lock<std::mutex> glockRmtData(gmutexRmtData, std::defer_lock);
std::condition_variable gcvRmtData;
std::deque<std::unique_ptr<RmtDataBaseTy>> gqueueRmtData;
RemoteMsgSettingsTy gSettingsMsg;  // sent every 20 s; refreshed by the main thread

// Main thread only.
std::map<MPAPlaneID, RmtAcCacheTy> gmapRmtAcCache;
float gNow = 0.0f;
float gNxtTxfTime = 0.0f;
uint32_t gFullUpdDue = 0;
uint32_t gFullUpdLastDone = 0;
uint32_t gNxtFullUpdGrpToAssign = 0;

// Aircraft deleted since the data mutex was last held (on other threads, or between passes),
// whose remove records the next pass queues.
std::mutex gmutexRmtRemovals;
std::vector<MPAPlaneID> gRmtRemovals;

// Sender thread only.
RmtMsgBufTy gMsgAcDetail(RMT_MSG_AC_DETAIL, RMT_VER_AC_DETAIL);
RmtMsgBufTy gMsgAcPosUpdate(RMT_MSG_AC_POS_UPDATE, RMT_VER_AC_POS_UPDATE);
RmtMsgBufTy gMsgAcAnim(RMT_MSG_AC_ANIM, RMT_VER_AC_ANIM);
RmtMsgBufTy gMsgAcRemove(RMT_MSG_AC_REMOVE, RMT_VER_AC_REMOVE);

// Set while no thread runs; called by the receiver thread.
RemoteCBFctTy gRmtCBFcts;

// The sender's counts: datagrams sent, queue entries not handled yet.
std::atomic<uint64_t> gSentDatagrams{0};
std::atomic<int64_t> gSendPending{0};

// The receiver's counts.
std::atomic<uint64_t> gRecvCnt{0};
std::atomic<uint64_t> gRecvPassed{0};
std::atomic<uint64_t> gRecvRejected{0};
// One warning about bad datagrams per 600 s.
constexpr int64_t BAD_MSG_WARN_INTERVAL_MS = 600 * 1000;
WarningLimiter gBadMsgWarn(1, BAD_MSG_WARN_INTERVAL_MS);

// The settings datagram every 20 s; the receiver's beacon after 15 s without a datagram.
constexpr int64_t SETTINGS_INTERVAL_MS = 20 * 1000;
constexpr int64_t BEACON_INTERVAL_MS = 15 * 1000;
// Longest single wait of the thread, so that a stop is seen even without the pipe.
constexpr int MAX_WAIT_SLICE_MS = 250;

// Detail records are due when a position update could not express the change.
constexpr double MAX_DIFF_DEG = 0.00032767;
constexpr double MAX_DIFF_FT = 327.67;
constexpr float MAX_DIFF_TIME = 6.5535f;
constexpr uint32_t FULL_UPD_GROUPS = 10;

RmtAcCacheTy::RmtAcCacheTy()
{
    // Groups 1, 2, ..., 10, 1, ...
    fullUpdGrp = ++gNxtFullUpdGrpToAssign;
    if (gNxtFullUpdGrpToAssign >= FULL_UPD_GROUPS)
        gNxtFullUpdGrpToAssign = 0;
}

int64_t NowMs()
{
    return SystemUtility::WallClockMilliseconds();
}

RemoteStatusTy Status()
{
    return static_cast<RemoteStatusTy>(glob.remoteStatus.load());
}

bool IsSending(int32_t st)
{
    return st == REMOTE_SEND_WAITING || st == REMOTE_SENDING;
}

bool IsReceiving(int32_t st)
{
    return st == REMOTE_RECV_WAITING || st == REMOTE_RECEIVING;
}

// The main thread takes the data mutex unless its pass already holds it; RAII for the rest.
class RmtDataLock
{
public:
    RmtDataLock()
    {
        if (!glockRmtData.owns_lock()) {
            glockRmtData.lock();
            m_taken = true;
        }
    }
    ~RmtDataLock()
    {
        if (m_taken)
            glockRmtData.unlock();
    }
    RmtDataLock(const RmtDataLock &) = delete;
    RmtDataLock &operator=(const RmtDataLock &) = delete;

private:
    bool m_taken = false;
};

// Queues one record; the caller holds the data mutex.
void Enqueue(std::unique_ptr<RmtDataBaseTy> rec)
{
    gqueueRmtData.push_back(std::move(rec));
    ++gSendPending;
}

void CloseSelfPipe()
{
    for (int &fd : gSelfPipe)
        if (fd != -1) {
            close(fd);
            fd = -1;
        }
}

bool MakeSelfPipe()
{
    CloseSelfPipe();
    if (pipe(gSelfPipe) != 0) {
        gSelfPipe[0] = gSelfPipe[1] = -1;
        return false;
    }
    for (int fd : gSelfPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

bool StopRequested()
{
    return gbStopMCThread.load();
}

// ---- sender thread

void RmtSendBeacon()
{
    const RemoteMsgBeaconTy beacon;
    if (gpMc->SendMC(&beacon, sizeof(beacon)) != sizeof(beacon))
        throw NetRuntimeError("Could not send Interest Beacon multicast");
    ++gSentDatagrams;
}

void RmtSendSettings()
{
    RemoteMsgSettingsTy msg;
    {
        std::lock_guard<std::mutex> lock(gmutexRmtData);
        msg = gSettingsMsg;
    }
    if (gpMc->SendMC(&msg, sizeof(msg)) != sizeof(msg))
        throw NetRuntimeError("Could not send Settings multicast");
    ++gSentDatagrams;
}

// The records collected in the buffer as one datagram, if there are any.
void RmtFlush(RmtMsgBufTy &buf, UDPMulticast &mc)
{
    if (buf.elemCount == 0)
        return;
    buf.send(mc);
    ++gSentDatagrams;
}

// One more record; a full buffer goes first.
void RmtAdd(RmtMsgBufTy &buf, const void *rec, size_t len, UDPMulticast &mc)
{
    if (buf.add_send(rec, len, mc))
        ++gSentDatagrams;
}

void RmtSendProcessQueue()
{
    LOG_ASSERT(gpMc != nullptr);
    UDPMulticast &mc = *gpMc;
    while (!StopRequested() && IsSending(Status()) && mc.isOpen()) {
        std::unique_ptr<RmtDataBaseTy> rec;
        {
            std::lock_guard<std::mutex> lock(gmutexRmtData);
            if (gqueueRmtData.empty())
                return;
            rec = std::move(gqueueRmtData.front());
            gqueueRmtData.pop_front();
        }
        // Handled once what it asks for went out (or failed).
        struct Handled
        {
            ~Handled() { --gSendPending; }
        } handled;
        switch (rec->msgTy) {
        case RMT_MSG_SEND:
            RmtFlush(gMsgAcDetail, mc);
            RmtFlush(gMsgAcPosUpdate, mc);
            RmtFlush(gMsgAcAnim, mc);
            RmtFlush(gMsgAcRemove, mc);
            break;
        case RMT_MSG_AC_DETAIL: {
            auto *pAcDetail = dynamic_cast<RmtDataAcDetailTy *>(rec.get());
            LOG_ASSERT(pAcDetail);
            RmtAdd(gMsgAcDetail, &pAcDetail->data, sizeof(pAcDetail->data), mc);
            break;
        }
        case RMT_MSG_AC_POS_UPDATE: {
            auto *pAcPosUpd = dynamic_cast<RmtDataAcPosUpdateTy *>(rec.get());
            LOG_ASSERT(pAcPosUpd);
            RmtAdd(gMsgAcPosUpdate, &pAcPosUpd->data, sizeof(pAcPosUpd->data), mc);
            break;
        }
        case RMT_MSG_AC_ANIM: {
            auto *pAcAnim = dynamic_cast<RmtDataAcAnimTy *>(rec.get());
            LOG_ASSERT(pAcAnim);
            RmtAdd(gMsgAcAnim, &pAcAnim->data, pAcAnim->data.msgSize(), mc);
            break;
        }
        case RMT_MSG_AC_REMOVE: {
            auto *pAcRemoval = dynamic_cast<RmtDataAcRemoveTy *>(rec.get());
            LOG_ASSERT(pAcRemoval);
            RmtAdd(gMsgAcRemove, &pAcRemoval->data, sizeof(pAcRemoval->data), mc);
            break;
        }
        case RMT_MSG_INTEREST_BEACON:
        case RMT_MSG_SETTINGS:
            LOG_MSG(logWARN, "Received unexpected send queue entry of type RMT_MSG_SETTINGS or RMT_MSG_INTEREST_BEACON");
            break;
        default:
            break;
        }
    }
}

bool SendLoopGoesOn()
{
    return !StopRequested() && IsSending(Status()) && gpMc->isOpen();
}

void RmtSendLoop()
{
    int64_t nextSettings = NowMs();
    for (;;) {
        const int64_t now = NowMs();
        if (now >= nextSettings || nextSettings - now > SETTINGS_INTERVAL_MS) {  // also when the clock went back
            RmtSendSettings();
            nextSettings = now + SETTINGS_INTERVAL_MS;
        }
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(gmutexRmtData);
            queued = !gqueueRmtData.empty();
        }
        if (SendLoopGoesOn() && queued)
            RmtSendProcessQueue();
        if (!SendLoopGoesOn())
            return;
        {
            std::unique_lock<std::mutex> lock(gmutexRmtData);
            const int64_t wait = std::clamp<int64_t>(nextSettings - NowMs(), 0, MAX_WAIT_SLICE_MS);
            if (wait > 0)
                gcvRmtData.wait_for(lock, std::chrono::milliseconds(wait),
                                    [] { return StopRequested() || !gqueueRmtData.empty(); });
        }
        if (!SendLoopGoesOn())
            return;
    }
}

// Waits until the socket is readable, in slices; false when the thread is to end instead.
// maxWaitMs < 0 waits without limit; on a time-out timedOut is set.
bool WaitReadable(int maxWaitMs, bool &timedOut, bool (*goesOn)())
{
    timedOut = false;
    const int64_t end = maxWaitMs < 0 ? 0 : NowMs() + maxWaitMs;
    for (;;) {
        if (!goesOn())
            return false;
        int slice = MAX_WAIT_SLICE_MS;
        if (maxWaitMs >= 0) {
            const int64_t left = end - NowMs();
            if (left <= 0) {
                timedOut = true;
                return false;
            }
            slice = static_cast<int>(std::min<int64_t>(left, slice));
        }
        struct pollfd pfd[2]{};
        pfd[0].fd = gpMc->getSocket();
        pfd[0].events = POLLIN;
        pfd[1].fd = gSelfPipe[0];
        pfd[1].events = POLLIN;
        const int ret = poll(pfd, 2, slice);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            throw NetRuntimeError("'select' failed");
        }
        if (ret == 0)
            continue;
        if ((pfd[1].revents & POLLIN) != 0 || !goesOn())
            return false;  // asked to stop
        if ((pfd[0].revents & (POLLERR | POLLNVAL)) != 0)
            throw NetRuntimeError("'select' failed");
        if ((pfd[0].revents & POLLIN) != 0)
            return true;
    }
}

void RmtThreadEnd()
{
    if (gpMc)
        gpMc->Close();
    if (gCntMCErr.load() >= 5)
        LOG_MSG(logFATAL, "Too many errors, I give up on remote functionality!");
    glob.remoteStatus = REMOTE_OFF;
    gbStopMCThread = true;
}

void RmtThreadException(const char *what)
{
    ++gCntMCErr;
    LOG_MSG(logERR, "Exception in multicast handling: %s", what != nullptr ? what : "<unknown>");
}

void RmtSendMain(RmtCfgTy cfg)
{
    try {
        LOG_ASSERT(gpMc != nullptr);
        glob.remoteStatus = REMOTE_SEND_WAITING;
        for (RmtMsgBufTy *b : {&gMsgAcDetail, &gMsgAcPosUpdate, &gMsgAcAnim, &gMsgAcRemove})
            b->maxSize = cfg.bufSize;
        gpMc->Join(cfg.group, cfg.port, cfg.ttl, cfg.bufSize, 0);
        if (gSelfPipe[0] == -1)
            throw NetRuntimeError("Couldn't create self-pipe");
        if (cfg.logDebug)
            LOG_MSG(logDEBUG, "Listening to %s:%d, waiting for someone interested in our data...", cfg.group.c_str(),
                    cfg.port);
        else
            LOG_MSG(logINFO, "Listening on the network, waiting for someone interested in our data...");

        bool timedOut = false;
        if (WaitReadable(-1, timedOut, &SendLoopGoesOn)) {
            std::string from;
            gpMc->RecvMC(&from);
            LOG_MSG(logINFO, "Received word from %s, will start sending aircraft data", from.c_str());
            glob.remoteStatus = REMOTE_SENDING;
            if (SendLoopGoesOn())
                RmtSendLoop();
        }
    } catch (const std::exception &e) {
        RmtThreadException(e.what());
    } catch (...) {
        RmtThreadException(nullptr);
    }
    RmtThreadEnd();
}

// ---- receiver thread

bool RecvLoopGoesOn()
{
    return !StopRequested() && IsReceiving(Status()) && gpMc->isOpen();
}

void RmtRecvMain(RmtCfgTy cfg)
{
    try {
        LOG_ASSERT(gpMc != nullptr);
        glob.remoteStatus = REMOTE_RECV_WAITING;
        gpMc->Join(cfg.group, cfg.port, cfg.ttl, cfg.bufSize, 0);
        if (gSelfPipe[0] == -1)
            throw NetRuntimeError("Couldn't create self-pipe");
        RmtSendBeacon();
        if (cfg.logDebug)
            LOG_MSG(logDEBUG, "Receiver started listening to %s:%d", cfg.group.c_str(), cfg.port);
        else
            LOG_MSG(logINFO, "Receiver started listening on the network...");

        while (RecvLoopGoesOn()) {
            bool timedOut = false;
            if (!WaitReadable(static_cast<int>(BEACON_INTERVAL_MS), timedOut, &RecvLoopGoesOn)) {
                if (timedOut && RecvLoopGoesOn()) {
                    RmtSendBeacon();
                    continue;
                }
                break;
            }
            std::string fromTxt;
            struct sockaddr_storage from{};
            bool truncated = false;
            const size_t len = gpMc->RecvMC(&fromTxt, &from, &truncated);
            RmtRecvProcessMsg(gRmtCBFcts, reinterpret_cast<uint8_t *>(gpMc->getBuf()), len,
                              truncated, from, fromTxt);
        }
    } catch (const std::exception &e) {
        RmtThreadException(e.what());
    } catch (...) {
        RmtThreadException(nullptr);
    }
    RmtThreadEnd();
}

// ---- checking received datagrams

// A bad datagram: counted, and a warning with its reason at most once per interval.
template <typename... Args>
void Reject(const char *fmt, Args... args)
{
    ++gRecvRejected;
    uint64_t suppressed = 0;
    if (glob.logLvl.load() <= logWARN && gBadMsgWarn.Allow(NowMs(), suppressed)) {
        LOG_MSG(logWARN, fmt, args...);
        LOG_MSG(logWARN,
                "Datagrams that cannot be processed may come from an outdated or a newer version of the remote "
                "client; look for an updated version of the remote-client plugin (%llu more rejected since the "
                "last warning)",
                static_cast<unsigned long long>(suppressed));
    }
}

bool ValidId(uint32_t id)
{
    return id >= 1 && id <= MAX_PLANE_ID;
}

// Records of a fixed size after the header: a whole number of them, at least one, every id valid.
bool FixedRecordsOk(const uint8_t *buf, size_t len, size_t recSize)
{
    const size_t hdr = sizeof(RemoteMsgBaseTy);
    if (len < hdr + recSize || (len - hdr) % recSize != 0)
        return false;
    for (size_t ofs = hdr; ofs < len; ofs += recSize) {
        uint32_t id = 0;
        std::memcpy(&id, buf + ofs, sizeof(id));
        if (!ValidId(id))
            return false;
    }
    return true;
}

// Animation records: each whole inside the datagram, 1..42 pairs of valid indexes, ending at len.
bool AnimRecordsOk(const uint8_t *buf, size_t len)
{
    size_t ofs = sizeof(RemoteMsgBaseTy);
    if (len < ofs + RemoteAcAnimTy::HEAD_SIZE + 2)
        return false;
    while (ofs < len) {
        if (len - ofs < RemoteAcAnimTy::HEAD_SIZE)
            return false;
        uint32_t id = 0;
        std::memcpy(&id, buf + ofs, sizeof(id));
        const size_t n = buf[ofs + 4];
        if (!ValidId(id) || n < 1 || n > RMT_V_COUNT || len - ofs - RemoteAcAnimTy::HEAD_SIZE < 2 * n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (buf[ofs + RemoteAcAnimTy::HEAD_SIZE + 2 * k] >= RMT_V_COUNT)
                return false;
        ofs += RemoteAcAnimTy::HEAD_SIZE + 2 * n;
    }
    return true;
}

// A datagram that passed its checks goes to its callback, when there is one.
template <typename MsgT>
void HandOn(void (*fct)(const InetAddrTy &, size_t, const MsgT &), const InetAddrTy &addr, const uint8_t *msg,
            size_t len)
{
    ++gRecvPassed;
    if (fct != nullptr)
        fct(addr, len, *reinterpret_cast<const MsgT *>(msg));
}

// Older detail versions: labels shown (version 1), no contrails (below 3).
void CorrectOldDetails(uint8_t *buf, size_t len, unsigned ver)
{
    for (size_t ofs = sizeof(RemoteMsgBaseTy); ofs + sizeof(RemoteAcDetailTy) <= len; ofs += sizeof(RemoteAcDetailTy)) {
        uint8_t *rec = buf + ofs;
        if (ver == 1)
            rec[offsetof(RemoteAcDetailTy, flags)] |= DETAIL_DRAW_LABEL;
        if (ver < 3) {
            rec[offsetof(RemoteAcDetailTy, flags)] &= static_cast<uint8_t>(~DETAIL_CONTRAIL_MASK);
            rec[offsetof(RemoteAcDetailTy, contrailDist_m)] = 0;
            rec[offsetof(RemoteAcDetailTy, contrailLifeTime)] = 0;
        }
    }
}

}  // namespace

// ---- received datagrams

void RmtRecvProcessMsg(const RemoteCBFctTy &cb, uint8_t *buf, size_t len, bool truncated,
                       const struct sockaddr_storage &from, const std::string &fromTxt)
{
    ++gRecvCnt;
    const unsigned long ulen = static_cast<unsigned long>(len);
    if (truncated) {
        Reject("Received too large message of more than %lu bytes from %s", ulen, fromTxt.c_str());
        return;
    }
    if (len < sizeof(RemoteMsgBaseTy)) {
        Reject("Received too small message with just %lu bytes", ulen);
        return;
    }

    // Whether it came from this machine is for us to say, not for the sender.
    const InetAddrTy addr(reinterpret_cast<const struct sockaddr *>(&from));
    if (NetwIsLocalAddr(addr))
        buf[1] |= 0x01;
    else
        buf[1] &= static_cast<uint8_t>(~0x01);

    const unsigned ver = buf[0] >> 4;
    switch (static_cast<RemoteMsgTy>(buf[0] & 0x0F)) {
    case RMT_MSG_INTEREST_BEACON:
        return;
    case RMT_MSG_SEND:
        Reject("Received unexpected message type RMT_MSG_SEND");
        return;
    case RMT_MSG_SETTINGS: {
        if (len != sizeof(RemoteMsgSettingsTy) || ver != RMT_VER_SETTINGS) {
            Reject("Cannot process Settings message: %lu bytes, version %u, from %s", ulen, ver, fromTxt.c_str());
            return;
        }
        RemoteMsgSettingsTy msg;
        std::memcpy(&msg, buf, sizeof(msg));
        int32_t waiting = REMOTE_RECV_WAITING;
        if (glob.remoteStatus.compare_exchange(waiting, REMOTE_RECEIVING))
            LOG_MSG(logINFO, "Receiver received data from %.*s on %s, will start message processing",
                    static_cast<int>(sizeof(msg.name)), msg.name, fromTxt.c_str());
        ++gRecvPassed;
        if (cb.onSettings != nullptr)
            cb.onSettings(addr, fromTxt, msg);
        return;
    }
    case RMT_MSG_AC_DETAIL:
        if (ver >= 1 && ver <= RMT_VER_AC_DETAIL_NEWEST && FixedRecordsOk(buf, len, sizeof(RemoteAcDetailTy))) {
            CorrectOldDetails(buf, len, ver);
            return HandOn(cb.onAcDetails, addr, buf, len);
        }
        if (ver == 0 && FixedRecordsOk(buf, len, RemoteMsgAcDetailTy_v0::REC_SIZE)) {
            size_t newLen = 0;
            const std::unique_ptr<uint8_t[]> conv = RemoteMsgAcDetailTy_v0::convert(buf, len, newLen);
            CorrectOldDetails(conv.get(), newLen, 0);
            return HandOn(cb.onAcDetails, addr, conv.get(), newLen);
        }
        Reject("Cannot process A/C Details message: %lu bytes, version %u, from %s", ulen, ver, fromTxt.c_str());
        return;
    case RMT_MSG_AC_POS_UPDATE:
        if (ver == RMT_VER_AC_POS_UPDATE && FixedRecordsOk(buf, len, sizeof(RemoteAcPosUpdateTy)))
            return HandOn(cb.onAcPosUpdate, addr, buf, len);
        Reject("Cannot process A/C Pos Update message: %lu bytes, version %u, from %s", ulen, ver, fromTxt.c_str());
        return;
    case RMT_MSG_AC_ANIM:
        if (ver == RMT_VER_AC_ANIM && AnimRecordsOk(buf, len))
            return HandOn(cb.onAcAnim, addr, buf, len);
        Reject("Cannot process A/C Animations message: %lu bytes, version %u, from %s", ulen, ver, fromTxt.c_str());
        return;
    case RMT_MSG_AC_REMOVE:
        if (ver == RMT_VER_AC_REMOVE && FixedRecordsOk(buf, len, sizeof(RemoteAcRemoveTy)))
            return HandOn(cb.onAcRemove, addr, buf, len);
        Reject("Cannot process A/C Remove message: %lu bytes, version %u, from %s", ulen, ver, fromTxt.c_str());
        return;
    default:
        return;  // a type of a newer version: ignored
    }
}

RemoteSendStatsTy RemoteGetSendStats()
{
    RemoteSendStatsTy s;
    s.datagrams = gSentDatagrams.load();
    s.pending = static_cast<uint64_t>(std::max<int64_t>(gSendPending.load(), 0));
    return s;
}

RemoteRecvStatsTy RemoteGetRecvStats()
{
    RemoteRecvStatsTy s;
    s.received = gRecvCnt.load();
    s.passed = gRecvPassed.load();
    s.rejected = gRecvRejected.load();
    return s;
}

// ---- start and stop (main thread)

namespace {

void RefreshSettings()
{
    const RemoteMsgSettingsTy msg = RmtBuildSettings();
    RmtDataLock lock;
    gSettingsMsg = msg;
}

void RmtStartMCThread(bool bSender)
{
    if (Status() != REMOTE_OFF)
        return;
    if (gThrMC.joinable()) {
        if (!StopRequested())
            return;
        gThrMC.join();  // it ended by itself
    }
    CloseSelfPipe();
    if (gCntMCErr.load() > 4)
        return;
    MakeSelfPipe();  // without one the thread reports it and ends
    RefreshSettings();

    RmtCfgTy cfg;
    cfg.group = glob.remoteMCGroup;
    cfg.port = glob.remotePort;
    cfg.ttl = glob.remoteTTL;
    cfg.bufSize = std::clamp<size_t>(glob.remoteBufSize, sizeof(RemoteMsgBaseTy), RMT_MAX_DATAGRAM);
    cfg.logDebug = glob.logLvl.load() <= logDEBUG;
    gbStopMCThread = false;
    gThrMC = std::thread(bSender ? &RmtSendMain : &RmtRecvMain, std::move(cfg));
}

void RmtStopAll()
{
    if (!gThrMC.joinable())
        return;
    gbStopMCThread = true;
    if (gSelfPipe[1] != -1) {
        const ssize_t ignored = write(gSelfPipe[1], "STOP", 4);
        (void)ignored;  // the thread also looks at the flag at least every MAX_WAIT_SLICE_MS
    }
    if (glockRmtData.owns_lock())
        glockRmtData.unlock();
    {
        std::lock_guard<std::mutex> lock(gmutexRmtData);  // the sender waits or sees the flag
    }
    gcvRmtData.notify_all();
    gThrMC.join();
    CloseSelfPipe();
}

// One aircraft gone: while sending, a remove record (the caller holds the data mutex) and its
// cache entry goes; otherwise the whole cache, so that every aircraft starts with a detail
// record once sending begins.
void RemoveFromCache(MPAPlaneID id, bool bSending)
{
    if (bSending) {
        Enqueue(std::make_unique<RmtDataAcRemoveTy>(RemoteAcRemoveTy(id)));
        gmapRmtAcCache.erase(id);
    } else {
        gmapRmtAcCache.clear();
    }
}

// Aircraft deleted since the last pass (main thread; while sending the caller holds the data
// mutex).
void ProcessRemovals(bool bSending)
{
    std::vector<MPAPlaneID> ids;
    {
        std::lock_guard<std::mutex> lock(gmutexRmtRemovals);
        ids.swap(gRmtRemovals);
    }
    for (MPAPlaneID id : ids)
        RemoveFromCache(id, bSending);
}

}  // namespace

RemoteMsgSettingsTy RmtBuildSettings()
{
    RemoteMsgSettingsTy s;
    RmtSetText(s.name, sizeof(s.name), glob.hostPluginName);
    s.maxLabelDist = glob.labelMaxDist;
    RmtSetText(s.defaultIcao, sizeof(s.defaultIcao), glob.defaultICAO);
    RmtSetText(s.carIcaoType, sizeof(s.carIcaoType), glob.carIcaoType);
    uint16_t f = static_cast<uint16_t>(static_cast<unsigned>(glob.logLvl.load()) & SETTINGS_LOG_LVL_MASK);
    const std::pair<bool, uint16_t> bits[] = {
        {glob.logMatching, SETTINGS_LOG_MATCHING},
        {glob.objReplDataRefs, SETTINGS_OBJ_REPL_DATAREFS},
        {glob.objReplTextures, SETTINGS_OBJ_REPL_TEXTURES},
        {glob.labelsLimitedToVisibility, SETTINGS_LABELS_VISIBILITY},
        {glob.mapOn, SETTINGS_MAP_ON},
        {glob.mapLabelsOn, SETTINGS_MAP_LABELS_ON},
        {glob.aiControl, SETTINGS_HAVE_AI_CONTROL},
    };
    for (const auto &[on, bit] : bits)
        if (on)
            f = static_cast<uint16_t>(f | bit);
    s.flags = f;
    return s;
}

void RemoteInit()
{
    if (!gpMc)
        gpMc = std::make_unique<UDPMulticast>();
    // A new start of the library: its aircraft and network time begin anew.
    gmapRmtAcCache.clear();
    gNow = gNxtTxfTime = 0.0f;
    gFullUpdDue = gFullUpdLastDone = 0;
}

void RemoteCleanup()
{
    RmtStopAll();
    gpMc.reset();
    // Nothing of this run of the library is sent by a later one.
    {
        std::lock_guard<std::mutex> lock(gmutexRmtData);
        gSendPending -= static_cast<int64_t>(gqueueRmtData.size());
        gqueueRmtData.clear();
    }
    {
        std::lock_guard<std::mutex> lock(gmutexRmtRemovals);
        gRmtRemovals.clear();
    }
    for (RmtMsgBufTy *b : {&gMsgAcDetail, &gMsgAcPosUpdate, &gMsgAcAnim, &gMsgAcRemove})
        b->free();
    gmapRmtAcCache.clear();
    gRmtCBFcts = RemoteCBFctTy();
}

void RemoteSenderUpdateStatus()
{
    const RemoteStatusTy st = Status();
    if (IsReceiving(st))
        return;
    const bool want = MPACountPlanes() > 0 && (glob.remoteCfg == 1 || (glob.remoteCfg == 0 && glob.networkedSetup));
    const RemoteStatusTy target = !want ? REMOTE_OFF : (st == REMOTE_SENDING ? REMOTE_SENDING : REMOTE_SEND_WAITING);
    if (target != st) {
        if (target == REMOTE_OFF)
            RmtStopAll();
        else
            RmtStartMCThread(true);
    } else if (target != REMOTE_OFF) {
        RefreshSettings();
    }
}

void RemoteRecvStart(const RemoteCBFctTy &cbFcts)
{
    if (Status() != REMOTE_OFF || (gThrMC.joinable() && !StopRequested()))
        return;
    if (gThrMC.joinable())
        gThrMC.join();
    gRmtCBFcts = cbFcts;
    RmtStartMCThread(false);
}

void RemoteRecvStop()
{
    RmtStopAll();
    gRmtCBFcts = RemoteCBFctTy();
}

RemoteStatusTy RemoteGetStatus()
{
    return Status();
}

// ---- per pass (main thread)

void RemoteAcEnqueueStarts(float now)
{
    gNow = now;
    // Network time that went back (a new session) does not hold transfers up.
    if (std::isfinite(gNxtTxfTime) && gNxtTxfTime - now > 1.0f)
        gNxtTxfTime = now;
    const RemoteStatusTy st = Status();
    if (st == REMOTE_SENDING && !glockRmtData.owns_lock())
        glockRmtData.lock();
    ProcessRemovals(st == REMOTE_SENDING);
    if (st == REMOTE_SENDING) {
        uint32_t due = 0;
        if (std::isfinite(now) && now >= 0.0f)
            due = static_cast<uint32_t>(std::fmod(now, static_cast<float>(FULL_UPD_GROUPS))) + 1;
        gFullUpdDue = due == gFullUpdLastDone ? 0 : due;
    } else if (st == REMOTE_RECEIVING && gRmtCBFcts.onFrameStart != nullptr) {
        gRmtCBFcts.onFrameStart(now);
    }
}

void RemoteAcEnqueue(const Aircraft &ac)
{
    if (Status() != REMOTE_SENDING || gNow < gNxtTxfTime)
        return;

    // World position of the aircraft's reference point (without the model's vertical offset).
    double lat = 0.0, lon = 0.0, alt_m = 0.0;
    XPLMLocalToWorld(ac.drawInfo.x, ac.GetPositionY(), ac.drawInfo.z, &lat, &lon, &alt_m);
    const double alt_ft = alt_m / 0.3048;

    const bool bValid = ac.IsValid();
    const bool bVisible = ac.IsVisible() && bValid;
    const bool bRender = ac.IsRendered() && bVisible;

    auto iter = gmapRmtAcCache.find(ac.GetModeS_id());
    const bool bNew = iter == gmapRmtAcCache.end();
    bool bDetail = bNew;
    if (bNew) {
        iter = gmapRmtAcCache.emplace(ac.GetModeS_id(), RmtAcCacheTy()).first;
    } else {
        const RmtAcCacheTy &c = iter->second;
        const float dt = gNow - c.ts;
        bDetail = c.fullUpdGrp == gFullUpdDue || c.bValid != bValid || c.bVisible != bVisible ||
                  c.bRender != bRender || c.pCSLModel != ac.GetModel() || !(std::fabs(lat - c.lat) <= MAX_DIFF_DEG) ||
                  !(std::fabs(lon - c.lon) <= MAX_DIFF_DEG) || !(std::fabs(alt_ft - c.alt_ft) <= MAX_DIFF_FT) ||
                  !(dt >= 0.0f && dt <= MAX_DIFF_TIME);
    }
    RmtAcCacheTy &acCache = iter->second;

    // Held until the pass is done, so that the sender takes the pass's records together.
    if (!glockRmtData.owns_lock())
        glockRmtData.lock();
    if (bDetail) {
        const uint16_t dTime = bNew ? 0 : RmtRoundU16((gNow - acCache.ts) / 0.0001);
        Enqueue(std::make_unique<RmtDataAcDetailTy>(RemoteAcDetailTy(ac, lat, lon, static_cast<float>(alt_ft), dTime)));
        if (gFullUpdDue != 0)
            gFullUpdLastDone = gFullUpdDue;
    } else {
        Enqueue(std::make_unique<RmtDataAcPosUpdateTy>(
            RemoteAcPosUpdateTy(ac.GetModeS_id(), (lat - acCache.lat) / 1e-8, (lon - acCache.lon) / 1e-8,
                                (alt_ft - acCache.alt_ft) / 0.01, (gNow - acCache.ts) / 0.0001, ac.drawInfo.pitch,
                                ac.drawInfo.heading, ac.drawInfo.roll)));

        if (!(acCache.v.size() >= V_COUNT && ac.v.size() >= V_COUNT))
            THROW_ERROR("ASSERT FAILED: %s", "acCache.v.size() >= V_COUNT && ac.v.size() >= V_COUNT");
        if (std::memcmp(acCache.v.data(), ac.v.data(), V_COUNT * sizeof(float)) != 0) {
            auto anim = std::make_unique<RmtDataAcAnimTy>(ac.GetModeS_id());
            for (size_t i = 0; i < V_COUNT; ++i) {
                // Rotation angles go with detail records only.
                if (i == V_GEAR_TIRE_ROTATION_ANGLE_DEG || i == V_ENGINES_ENGINE_ROTATION_ANGLE_DEG ||
                    i == V_ENGINES_PROP_ROTATION_ANGLE_DEG ||
                    (i >= V_ENGINES_ENGINE_ROTATION_ANGLE_DEG1 && i <= V_ENGINES_ENGINE_ROTATION_ANGLE_DEG4))
                    continue;
                if (!(acCache.v[i] == ac.v[i]))  // NaN on either side differs
                    anim->add(i, ac.v[i]);
            }
            if (anim->data.numVals > 0)
                Enqueue(std::move(anim));
        }
    }

    acCache.ts = gNow;
    acCache.lat = lat;
    acCache.lon = lon;
    acCache.alt_ft = alt_ft;
    acCache.drawInfo = ac.drawInfo;
    acCache.v.assign(ac.v.begin(), ac.v.end());
    acCache.bValid = bValid;
    acCache.bVisible = bVisible;
    acCache.bRender = bRender;
    acCache.pCSLModel = ac.GetModel();
}

void RemoteAcEnqueueDone()
{
    const RemoteStatusTy st = Status();
    if (st == REMOTE_SENDING) {
        if (glockRmtData.owns_lock()) {
            Enqueue(std::make_unique<RmtDataBaseTy>(RMT_MSG_SEND));
            glockRmtData.unlock();
            gcvRmtData.notify_one();
        }
        if (gNow >= gNxtTxfTime)
            gNxtTxfTime = glob.remoteTxfFrequ > 0 ? gNow + 1.0f / static_cast<float>(glob.remoteTxfFrequ) : INFINITY;
    } else if (st == REMOTE_RECEIVING && gRmtCBFcts.onFrameEnd != nullptr) {
        gRmtCBFcts.onFrameEnd();
    }
    if (glockRmtData.owns_lock())
        glockRmtData.unlock();
}

void RemoteAcRemove(MPAPlaneID id)
{
    // Within a sending pass the record is queued at once. Otherwise it waits for the next pass
    // (which sends it as soon as it would go now), so that no one waits for the data mutex
    // while holding another of the library's locks.
    if (glob.IsXPThread() && glockRmtData.owns_lock()) {
        RemoveFromCache(id, Status() == REMOTE_SENDING);
        return;
    }
    std::lock_guard<std::mutex> lock(gmutexRmtRemovals);
    gRmtRemovals.push_back(id);
}

void RemoteAcRemove(const Aircraft &ac)
{
    RemoteAcRemove(ac.GetModeS_id());
}

void RemoteAcClearAll()
{
    if (Status() == REMOTE_SENDING) {
        {
            RmtDataLock lock;
            ProcessRemovals(true);
            Enqueue(std::make_unique<RmtDataBaseTy>(RMT_MSG_SEND));
        }
        gcvRmtData.notify_one();
    } else {
        ProcessRemovals(false);
    }
    gmapRmtAcCache.clear();
}

}  // namespace MPA
