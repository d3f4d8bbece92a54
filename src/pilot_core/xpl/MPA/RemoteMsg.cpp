// The remote feed's record layouts, encodings and datagram assembly.

#include "RemoteMsg.h"

#include "Aircraft.h"
#include "Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace MPA {

namespace {

// x truncated towards zero into T; NaN gives 0, values beyond T's range its nearest end.
template <typename T>
T ClampTrunc(double x)
{
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(x))
        return 0;
    // Both ends are tested before the cast because converting a double outside T's range is
    // undefined. For int16_t, 40000.0 gives 32767 and -1.7 gives -1.
    if (x <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (x >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

}  // namespace

// ---- encodings

uint16_t RmtEncHeading(double h)
{
    // An infinity would turn into NaN in the wrap below, so it is encoded as 0 here.
    if (!std::isfinite(h))
        return 0;
    // Whole turns are added or removed in one step: -90 gives ceil(0.25) = 1 turn and so 270, and
    // 725 gives floor(2.01) = 2 turns and so 5.
    if (h < 0.0)
        h += std::ceil(h / -360.0) * 360.0;
    else if (h >= 360.0)
        h -= std::floor(h / 360.0) * 360.0;
    // A tiny negative such as -1e-20 plus 360 rounds to exactly 360.0, which is outside the
    // half-open range and means 0.
    if (!(h >= 0.0 && h < 360.0))  // rounding at the ends of the range
        h = 0.0;
    // Truncation keeps 359.999 at 35999; rounding would give 36000, a value outside the field's
    // range.
    return ClampTrunc<uint16_t>(h * 100.0);
}

int16_t RmtEncPitch(double pitch)
{
    // 2.349 degrees becomes 234, not 235. Anything beyond 327.67 degrees sticks at the end of the
    // field.
    return ClampTrunc<int16_t>(pitch * 100.0);
}

int16_t RmtEncRoll(double roll)
{
    // Unlike pitch this rounds before the clamp, so -1.239 degrees becomes -124 where truncation
    // would give -123.
    return ClampTrunc<int16_t>(std::round(roll * 100.0));
}

int16_t RmtRoundI16(double value)
{
    return ClampTrunc<int16_t>(std::round(value));
}

uint16_t RmtRoundU16(double value)
{
    // A negative value gives 0 and anything above 65535 gives 65535, so a time in units of 0.0001
    // s tops out at 6.5535 s.
    return ClampTrunc<uint16_t>(std::round(value));
}

// Truncation makes the coding slightly lossy: a ratio of 0.5 gives 127.5, is stored as 127 and
// unpacks to about 0.498. Index 1 starts at -127 with range 255, so its 0 is stored as 127 and
// comes back exactly.
uint8_t RemoteDataRefPackTy::pack(float value) const
{
    float d = value - minV;
    // The negated comparison is deliberate: NaN fails d > 0 as well and ends up here, where d <= 0
    // would let it through.
    if (!(d > 0.0f))  // below the minimum, or NaN
        d = 0.0f;
    if (d > range)
        d = range;
    return ClampTrunc<uint8_t>(255.0f * d / range);
}

// A row's position is the animation index, used for the aircraft's values, for the bytes of a
// detail record and for the idx of an animation pair. Both ends must hold the same table, since a
// byte has no meaning without its row, and pack divides by the range, so it must not be 0.
const RemoteDataRefPackTy REMOTE_DR_DEF[RMT_V_COUNT] = {
    {0.0f, 1.0f},       // 0 gear ratio
    {-127.0f, 255.0f},  // 1 nose wheel steering
    {0.0f, 1.0f},       // 2 flap ratio
    {0.0f, 1.0f},       // 3 spoiler ratio
    {0.0f, 1.0f},       // 4 speed brake ratio
    {0.0f, 1.0f},       // 5 slat ratio
    {0.0f, 1.0f},       // 6 wing sweep ratio
    {0.0f, 1.0f},       // 7 thrust ratio
    {0.0f, 1.0f},       // 8 yoke pitch ratio
    {0.0f, 1.0f},       // 9 yoke heading ratio
    {0.0f, 1.0f},       // 10 yoke roll ratio
    {0.0f, 1.0f},       // 11 thrust reverse
    {0.0f, 1.0f},       // 12 taxi lights
    {0.0f, 1.0f},       // 13 landing lights
    {0.0f, 1.0f},       // 14 beacon lights
    {0.0f, 1.0f},       // 15 strobe lights
    {0.0f, 1.0f},       // 16 navigation lights
    {0.0f, 10.0f},      // 17 nose gear deflection (m)
    {0.0f, 10.0f},      // 18 tyre vertical deflection (m)
    {0.0f, 360.0f},     // 19 tyre rotation angle (deg)
    {0.0f, 1000.0f},    // 20 tyre rotation speed (rpm)
    {0.0f, 100.0f},     // 21 tyre rotation speed (rad/s)
    {0.0f, 360.0f},     // 22 engine rotation angle (deg)
    {0.0f, 15000.0f},   // 23 engine rotation speed (rpm)
    {0.0f, 1500.0f},    // 24 engine rotation speed (rad/s)
    {0.0f, 260.0f},     // 25 propeller rotation angle (deg)
    {0.0f, 3000.0f},    // 26 propeller rotation speed (rpm)
    {0.0f, 300.0f},     // 27 propeller rotation speed (rad/s)
    {0.0f, 1.0f},       // 28 thrust reverser deploy ratio
    {0.0f, 360.0f},     // 29 engine 1 rotation angle (deg)
    {0.0f, 360.0f},     // 30 engine 2
    {0.0f, 360.0f},     // 31 engine 3
    {0.0f, 360.0f},     // 32 engine 4
    {0.0f, 15000.0f},   // 33 engine 1 rotation speed (rpm)
    {0.0f, 15000.0f},   // 34 engine 2
    {0.0f, 15000.0f},   // 35 engine 3
    {0.0f, 15000.0f},   // 36 engine 4
    {0.0f, 1500.0f},    // 37 engine 1 rotation speed (rad/s)
    {0.0f, 1500.0f},    // 38 engine 2
    {0.0f, 1500.0f},    // 39 engine 3
    {0.0f, 1500.0f},    // 40 engine 4
    {0.0f, 1.0f},       // 41 touch-down
};

void RmtSetText(char *field, size_t size, const std::string &text)
{
    // A text as long as the field leaves no room for a terminator: "A320" fills a 4-byte field
    // completely. Readers must therefore use RmtGetText with the field's size.
    const size_t n = std::min(size, text.size());
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

std::string RmtGetText(const char *field, size_t size)
{
    // The search stops at the field's end, so a full field without a NUL yields exactly size
    // characters.
    const void *nul = std::memchr(field, '\0', size);
    return std::string(field, nul != nullptr ? static_cast<const char *>(nul) - field : size);
}

// ---- records

RemoteMsgBaseTy::RemoteMsgBaseTy(RemoteMsgTy ty, uint8_t ver)
    : msgTyVer(static_cast<uint8_t>((ty & 0x0F) | ((ver & 0x0F) << 4))),
      pluginId(static_cast<uint16_t>(glob.pluginId & 0xFF))
{
}

RemoteAcDetailTy::RemoteAcDetailTy(const Aircraft &ac, double lat_, double lon_, float alt_ft_, uint16_t dTime_)
{
    CopyFrom(ac, lat_, lon_, alt_ft_, dTime_);
}

// The record is reset first, so one that is used again keeps nothing of its previous aircraft, and
// whatever is skipped below (no model, an older version) goes out as 0.
void RemoteAcDetailTy::CopyFrom(const Aircraft &ac, double lat_, double lon_, float alt_ft_, uint16_t dTime_)
{
    *this = RemoteAcDetailTy();
    modeS_id = ac.GetModeS_id();
    RmtSetText(icaoType, sizeof(icaoType), ac.icaoType);
    RmtSetText(icaoOp, sizeof(icaoOp), ac.icaoAirline);
    if (const CSLModel *mdl = ac.GetModel()) {
        RmtSetText(sShortId, sizeof(sShortId), mdl->shortId);
        pkgHash = mdl->pkgShortId;
    }
    RmtSetText(label, sizeof(label), ac.label);
    SetLabelCol(ac.labelColor);
    alt_ft = alt_ft_;
    lat = lat_;
    lon = lon_;
    pitch = RmtEncPitch(ac.drawInfo.pitch);
    SetHeading(ac.drawInfo.heading);
    roll = RmtEncRoll(ac.drawInfo.roll);
    // This wraps instead of clamping: only the low 16 bits are kept, so -1 stays -1 and 70000
    // becomes 4464.
    aiPrio = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ac.aiPriority) & 0xFFFF));
    dTime = dTime_;

    // The three states are nested: visible is reported only for a valid aircraft, and rendered
    // only for a visible one.
    const bool bValid = ac.IsValid();
    const bool bVisible = ac.IsVisible() && bValid;
    const bool bRender = ac.IsRendered() && bVisible;
    flags = static_cast<uint8_t>((bValid ? DETAIL_VALID : 0) | (bVisible ? DETAIL_VISIBLE : 0) |
                                 (bRender ? DETAIL_RENDER : 0) |
                                 (RMT_VER_AC_DETAIL >= 2 && ac.labelShown && glob.labelsOn ? DETAIL_DRAW_LABEL : 0) |
                                 (ac.onGround ? DETAIL_ON_GROUND : 0));
    // Contrails came with version 3; older versions leave their fields 0.
    if constexpr (RMT_VER_AC_DETAIL >= 3) {
        // This merges the count into bits 5-7 of flags, so it has to come after the plain
        // assignment above, which would wipe it.
        SetContrailCount(ac.contrailCount);
        contrailDist_m = static_cast<uint8_t>(std::min<uint32_t>(ac.contrailSpacing, 255));
        contrailLifeTime = static_cast<uint8_t>(std::min<uint32_t>(ac.contrailLife, 255));
    }

    // The texts are fixed-size arrays that may lack a terminator. Reading is bounded by the
    // source's size and writing by the record's, so the two sizes need not agree.
    const MPAInfoTexts_t &t = ac.infoTexts;
    RmtSetText(tailNum, sizeof(tailNum), RmtGetText(t.tailNum, sizeof(t.tailNum)));
    RmtSetText(manufacturer, sizeof(manufacturer), RmtGetText(t.manufacturer, sizeof(t.manufacturer)));
    RmtSetText(model, sizeof(model), RmtGetText(t.model, sizeof(t.model)));
    RmtSetText(airline, sizeof(airline), RmtGetText(t.airline, sizeof(t.airline)));
    RmtSetText(flightNum, sizeof(flightNum), RmtGetText(t.flightNum, sizeof(t.flightNum)));
    RmtSetText(aptFrom, sizeof(aptFrom), RmtGetText(t.aptFrom, sizeof(t.aptFrom)));
    RmtSetText(aptTo, sizeof(aptTo), RmtGetText(t.aptTo, sizeof(t.aptTo)));

    // Values past the 42nd are not sent; with fewer, the remaining bytes keep the 0 from the
    // reset.
    const size_t n = std::min(ac.v.size(), RMT_V_COUNT);
    for (size_t i = 0; i < n; ++i)
        v[i] = REMOTE_DR_DEF[i].pack(ac.v[i]);
}

void RemoteAcDetailTy::SetLabelCol(const float col[4])
{
    // 0.5 becomes 127, and components outside 0 to 1 are clamped. The fourth component, alpha, has
    // no place in the record.
    for (int i = 0; i < 3; ++i)
        labelCol[i] = ClampTrunc<uint8_t>(static_cast<double>(col[i]) * 255.0);
}

void RemoteAcDetailTy::GetLabelCol(float out[4]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(labelCol[i]) / 255.0f;
    out[3] = 1.0f;
}

void RemoteAcDetailTy::SetContrailCount(unsigned n)
{
    // Counts above 7 are sent as 7, the most three bits hold; 3 gives 0x60. The five lower flags
    // stay as they are.
    flags = static_cast<uint8_t>((flags & ~DETAIL_CONTRAIL_MASK) | (std::min(n, 7u) << DETAIL_CONTRAIL_SHIFT));
}

std::unique_ptr<uint8_t[]> RemoteMsgAcDetailTy_v0::convert(const void *pMsg, size_t len, size_t &newLen)
{
    const auto *src = static_cast<const uint8_t *>(pMsg);
    const size_t hdrSize = sizeof(RemoteMsgBaseTy);
    // Only whole records count. A datagram of 290 bytes has 282 after the header, which is 2
    // records with 10 bytes dropped, and newLen becomes 2 x 288 + 8 = 584.
    const size_t m = len < hdrSize ? 0 : (len - hdrSize) / REC_SIZE;
    newLen = m * sizeof(RemoteAcDetailTy) + hdrSize;
    // The trailing parentheses zero the array, which is what leaves the fields that version 0
    // lacks at 0.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[newLen]());
    uint8_t *const pNew = out.get();
    LOG_ASSERT(pNew);

    std::memcpy(pNew, src, hdrSize);
    // The type bits stay and the version bits are replaced, 0x03 becoming 0x33, so that the header
    // matches the new layout.
    pNew[0] = static_cast<uint8_t>((pNew[0] & 0x0F) | (RMT_VER_AC_DETAIL_NEWEST << 4));
    for (size_t i = 0; i < m; ++i) {
        const uint8_t *rec = src + hdrSize + i * REC_SIZE;
        uint8_t *slot = pNew + hdrSize + i * sizeof(RemoteAcDetailTy);
        // Up to and including flags both versions have the same layout, so 91 bytes go over in one
        // block. The animation bytes follow separately because they move from offset 94 to 246.
        std::memcpy(slot, rec, offsetof(RemoteAcDetailTy, flags) + 1);
        std::memcpy(slot + offsetof(RemoteAcDetailTy, v), rec + REC_V_OFS, RMT_V_COUNT);
    }
    return out;
}

// Differences too large for a field are not reported but stick at its end: dLat covers at most
// 0.00032767 degree and dAlt_ft at most 327.67 ft.
RemoteAcPosUpdateTy::RemoteAcPosUpdateTy(uint32_t id, double dLat_e8, double dLon_e8, double dAlt_cft, double dTime_e4,
                                         float pitch_, float heading_, float roll_)
    : modeS_id(id),
      dLat(RmtRoundI16(dLat_e8)),
      dLon(RmtRoundI16(dLon_e8)),
      dAlt_ft(RmtRoundI16(dAlt_cft)),
      dTime(RmtRoundU16(dTime_e4)),
      pitch(RmtEncPitch(pitch_)),
      heading(RmtEncHeading(heading_)),
      roll(RmtEncRoll(roll_))
{
}

void RemoteAcAnimTy::add(size_t idx, float value)
{
    if (numVals >= RMT_V_COUNT)
        THROW_ERROR("ASSERT FAILED: %s", "data.numVals < V_COUNT");
    // The index must be checked before it is used on REMOTE_DR_DEF below, and before the cast to a
    // byte could hide a large value.
    LOG_ASSERT(idx < RMT_V_COUNT);
    v[numVals].idx = static_cast<uint8_t>(idx);
    v[numVals].v = REMOTE_DR_DEF[idx].pack(value);
    ++numVals;
}

const RemoteAcAnimTy *RemoteMsgAcAnimTy::next(const void *pMsg, size_t len, const RemoteAcAnimTy *pCur)
{
    const auto *base = static_cast<const uint8_t *>(pMsg);
    size_t pos = sizeof(RemoteMsgBaseTy);
    if (pCur != nullptr) {
        const auto *cur = reinterpret_cast<const uint8_t *>(pCur);
        // The current record must start behind the header and inside the datagram, otherwise its
        // numVals could not be read.
        if (cur < base + pos || cur >= base + len)
            return nullptr;
        // Records vary in length, so the next one is found through the current one's count: one
        // with 3 pairs takes 12 bytes and leads from offset 8 to 20.
        pos = static_cast<size_t>(cur - base) + pCur->msgSize();
    }
    // The fixed head must be there before numVals is read through it. Testing pos >= len first
    // keeps the unsigned subtraction from wrapping.
    if (pos >= len || len - pos < RemoteAcAnimTy::HEAD_SIZE)
        return nullptr;
    const auto *rec = reinterpret_cast<const RemoteAcAnimTy *>(base + pos);
    // Now that the count is readable, the pairs it promises must fit too; a cut-off last record
    // ends the walk.
    if (len - pos < rec->msgSize())
        return nullptr;
    return rec;
}

// ---- datagram buffers

void RmtMsgBufTy::init()
{
    // The size is settled at the first allocation. A later change of remoteBufSize has no effect
    // on this buffer until free() has released it.
    if (!pMsg) {
        // The lower bound guarantees room for the header that is copied in below.
        size = std::clamp<size_t>(maxSize != 0 ? maxSize : glob.remoteBufSize, sizeof(RemoteMsgBaseTy),
                                  RMT_MAX_DATAGRAM);
        pMsg.reset(new (std::nothrow) uint8_t[size]);
    }
    LOG_ASSERT(pMsg);
    std::memset(pMsg.get(), 0, size);
    const RemoteMsgBaseTy hdr(msgTy, msgVer);
    std::memcpy(pMsg.get(), &hdr, sizeof(hdr));
    msgLen = sizeof(hdr);
    elemCount = 0;
}

void RmtMsgBufTy::free()
{
    // With the pointer gone, the next add_send allocates again through init().
    pMsg.reset();
    size = msgLen = elemCount = 0;
}

bool RmtMsgBufTy::add_send(const void *pData, size_t len, UDPMulticast &mc)
{
    if (!pMsg)
        init();
    bool sent = false;
    // The free space is compared, not a sum: msgLen stays within size, so this cannot wrap. At
    // 8192 bytes 28 detail records fit (8072 bytes used), and the 29th finds only 120 bytes left.
    if (size - msgLen < len) {
        if (elemCount > 0) {
            mc.SendMC(pMsg.get(), msgLen);
            sent = true;
        }
        // An empty datagram is started even when nothing was sent; a record that does not fit into
        // that one never will.
        init();
        if (size - msgLen < len)
            throw std::runtime_error("Could not add new alement after sending/initializing a new message!");
    }
    std::memcpy(pMsg.get() + msgLen, pData, len);
    msgLen += len;
    ++elemCount;
    return sent;
}

void RmtMsgBufTy::send(UDPMulticast &mc)
{
    if (!pMsg || elemCount == 0)
        return;
    // When sending throws, init() is not reached and the records remain in the buffer.
    mc.SendMC(pMsg.get(), msgLen);
    init();
}

}  // namespace MPA
