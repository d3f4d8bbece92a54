#pragma once

// The remote feed's datagrams: an 8-byte header followed by records of one kind, all fields
// little-endian and packed, texts in fixed-size fields with strncpy semantics (NUL-padded, not
// terminated when the text fills the field). Peers are other copies of this library, so the
// layouts are binding to the byte.
//
// Values are clamped into their fields: a value out of a field's range gives the nearest value
// the field holds, NaN gives 0.

#include "Network.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The remote feed's records are laid out for little-endian machines"
#endif

namespace MPA {

class Aircraft;

// Message types (header byte 0, bits 0-3).
enum RemoteMsgTy : uint8_t {
    RMT_MSG_INTEREST_BEACON = 0,  // asks senders to start sending
    RMT_MSG_SEND,                 // never sent: marker in the send queue
    RMT_MSG_SETTINGS,
    RMT_MSG_AC_DETAIL,
    RMT_MSG_AC_POS_UPDATE,
    RMT_MSG_AC_ANIM,
    RMT_MSG_AC_REMOVE,
};

// Message versions sent (header byte 0, bits 4-7).
constexpr uint8_t RMT_VER_BEACON = 0;
constexpr uint8_t RMT_VER_SETTINGS = 0;
// The newest detail version, the one received datagrams are brought to.
constexpr uint8_t RMT_VER_AC_DETAIL_NEWEST = 3;
#ifdef MPA_REMOTE_DETAIL_V1
// The older release sends version 1: the same record, without the label bit (a receiver takes
// its labels as shown) and without contrails.
constexpr uint8_t RMT_VER_AC_DETAIL = 1;
#else
constexpr uint8_t RMT_VER_AC_DETAIL = RMT_VER_AC_DETAIL_NEWEST;
#endif
constexpr uint8_t RMT_VER_AC_POS_UPDATE = 0;
constexpr uint8_t RMT_VER_AC_ANIM = 0;
constexpr uint8_t RMT_VER_AC_REMOVE = 0;

// Number of animation values the feed carries (indices 0..41).
constexpr size_t RMT_V_COUNT = 42;

// Largest datagram of the feed.
constexpr size_t RMT_MAX_DATAGRAM = 8192;

// ---- encodings

// Heading normalised to 0 <= h < 360, x 100, truncated.
uint16_t RmtEncHeading(double heading);
// Pitch x 100, truncated.
int16_t RmtEncPitch(double pitch);
// Roll x 100, rounded (halves away from zero).
int16_t RmtEncRoll(double roll);
// A value rounded to the nearest integer and clamped into a signed or unsigned 16-bit field.
int16_t RmtRoundI16(double value);
uint16_t RmtRoundU16(double value);

// Minimum and range of one animation value.
struct RemoteDataRefPackTy
{
    float minV;
    float range;
    // truncate(255 x min(max(value - minV, 0), range) / range)
    uint8_t pack(float value) const;
    // The value a byte stands for.
    float unpack(uint8_t b) const { return minV + range * static_cast<float>(b) / 255.0f; }
};

// Per animation index.
extern const RemoteDataRefPackTy REMOTE_DR_DEF[RMT_V_COUNT];

// Fills a text field with strncpy semantics.
void RmtSetText(char *field, size_t size, const std::string &text);
// Reads a text field; never past its end.
std::string RmtGetText(const char *field, size_t size);

#pragma pack(push, 1)

// Header of every datagram (8 bytes).
struct RemoteMsgBaseTy
{
    uint8_t msgTyVer = 0;      // bits 0-3 type, bits 4-7 version
    uint8_t bLocalSender = 0;  // set by a receiver: bit 0 = from one of its own addresses
    uint16_t pluginId = 0;     // low 8 bits of the sending plugin's id
    uint32_t filler = 0;

    RemoteMsgBaseTy() = default;
    // The header of a type and version, with this plugin's id.
    RemoteMsgBaseTy(RemoteMsgTy ty, uint8_t ver);

    RemoteMsgTy msgTy() const { return static_cast<RemoteMsgTy>(msgTyVer & 0x0F); }
    uint8_t msgVer() const { return static_cast<uint8_t>(msgTyVer >> 4); }
};

// The interest beacon: a header alone.
struct RemoteMsgBeaconTy : public RemoteMsgBaseTy
{
    RemoteMsgBeaconTy() : RemoteMsgBaseTy(RMT_MSG_INTEREST_BEACON, RMT_VER_BEACON) {}
};

// The settings datagram (40 bytes).
struct RemoteMsgSettingsTy
{
    RemoteMsgBaseTy hdr;
    char name[16] = {};        // hostPluginName
    float maxLabelDist = 0.0f;  // metres
    char defaultIcao[4] = {};
    char carIcaoType[4] = {};
    uint16_t flags = 0;  // see the SETTINGS_* bits
    uint16_t filler = 0;

    RemoteMsgSettingsTy() : hdr(RMT_MSG_SETTINGS, RMT_VER_SETTINGS) {}
};

// Bits of RemoteMsgSettingsTy::flags.
constexpr uint16_t SETTINGS_LOG_LVL_MASK = 0x0007;
constexpr uint16_t SETTINGS_LOG_MATCHING = 1u << 3;
constexpr uint16_t SETTINGS_OBJ_REPL_DATAREFS = 1u << 4;
constexpr uint16_t SETTINGS_OBJ_REPL_TEXTURES = 1u << 5;
constexpr uint16_t SETTINGS_LABELS_VISIBILITY = 1u << 6;
constexpr uint16_t SETTINGS_MAP_ON = 1u << 7;
constexpr uint16_t SETTINGS_MAP_LABELS_ON = 1u << 8;
constexpr uint16_t SETTINGS_HAVE_AI_CONTROL = 1u << 9;

// Bits of RemoteAcDetailTy::flags.
constexpr uint8_t DETAIL_VALID = 1u << 0;
constexpr uint8_t DETAIL_VISIBLE = 1u << 1;
constexpr uint8_t DETAIL_RENDER = 1u << 2;
constexpr uint8_t DETAIL_DRAW_LABEL = 1u << 3;
constexpr uint8_t DETAIL_ON_GROUND = 1u << 4;
constexpr uint8_t DETAIL_CONTRAIL_SHIFT = 5;
constexpr uint8_t DETAIL_CONTRAIL_MASK = 0xE0;

// One aircraft's detail record, version 3 (288 bytes).
struct RemoteAcDetailTy
{
    uint32_t modeS_id = 0;
    char icaoType[4] = {};
    char icaoOp[4] = {};
    char sShortId[20] = {};  // short id of the CSL model
    uint16_t pkgHash = 0;    // package short id of the model
    char label[23] = {};
    uint8_t labelCol[3] = {};  // red, green, blue
    float alt_ft = 0.0f;
    double lat = 0.0;
    double lon = 0.0;
    int16_t pitch = 0;     // x 100
    uint16_t heading = 0;  // x 100, 0..35999
    int16_t roll = 0;      // x 100
    int16_t aiPrio = 0;
    uint16_t dTime = 0;  // since the previous record of this aircraft, 0.0001 s
    uint8_t flags = 0;   // DETAIL_* bits, contrail count in bits 5-7
    char tailNum[10] = {};
    char manufacturer[40] = {};
    char model[40] = {};
    char airline[40] = {};
    char flightNum[10] = {};
    char aptFrom[5] = {};
    char aptTo[5] = {};
    uint8_t contrailDist_m = 0;
    uint8_t contrailLifeTime = 0;
    uint8_t filler[3] = {};
    uint8_t v[RMT_V_COUNT] = {};  // animation values, REMOTE_DR_DEF encoding

    RemoteAcDetailTy() = default;
    // The record of an aircraft at a world position, sent dTime (0.0001 s) after its previous.
    RemoteAcDetailTy(const Aircraft &ac, double lat, double lon, float alt_ft, uint16_t dTime);
    // Fills every field from the aircraft.
    void CopyFrom(const Aircraft &ac, double lat, double lon, float alt_ft, uint16_t dTime);

    void SetLabelCol(const float col[4]);
    // The colour bytes / 255, alpha 1.0.
    void GetLabelCol(float out[4]) const;
    void SetHeading(double h) { heading = RmtEncHeading(h); }
    double GetHeading() const { return heading / 100.0; }
    uint8_t GetContrailCount() const { return static_cast<uint8_t>(flags >> DETAIL_CONTRAIL_SHIFT); }
    void SetContrailCount(unsigned n);
};

// A datagram of detail records.
struct RemoteMsgAcDetailTy
{
    RemoteMsgBaseTy hdr;
    RemoteAcDetailTy arr[1];
    static size_t NumElem(size_t len) { return len < sizeof(hdr) ? 0 : (len - sizeof(hdr)) / sizeof(RemoteAcDetailTy); }
};

// A detail datagram of version 0, with records of 136 bytes.
struct RemoteMsgAcDetailTy_v0
{
    static constexpr size_t REC_SIZE = 136;
    static constexpr size_t REC_V_OFS = 94;  // the animation bytes in a version 0 record
    // A new datagram of version 3 with the records converted; the information texts and the
    // contrail fields stay 0. newLen receives its length.
    static std::unique_ptr<uint8_t[]> convert(const void *pMsg, size_t len, size_t &newLen);
};

// A position update relative to the last record sent for the aircraft (20 bytes).
struct RemoteAcPosUpdateTy
{
    uint32_t modeS_id = 0;
    int16_t dLat = 0;      // 1e-8 degree
    int16_t dLon = 0;      // 1e-8 degree
    int16_t dAlt_ft = 0;   // 0.01 ft
    uint16_t dTime = 0;    // 0.0001 s
    int16_t pitch = 0;     // x 100
    uint16_t heading = 0;  // x 100
    int16_t roll = 0;      // x 100
    uint16_t filler = 0;

    RemoteAcPosUpdateTy() = default;
    // The differences and the time already in their units, rounded into the fields; pitch,
    // heading and roll in degrees.
    RemoteAcPosUpdateTy(uint32_t id, double dLat_e8, double dLon_e8, double dAlt_cft, double dTime_e4, float pitch,
                        float heading, float roll);
    void SetHeading(double h) { heading = RmtEncHeading(h); }
};

// One pair of an animation record.
struct RemoteAnimValTy
{
    uint8_t idx = 0;  // animation index 0..41
    uint8_t v = 0;    // REMOTE_DR_DEF encoding
};

// An animation record: 6 + 2 x numVals bytes are sent. Holds room for every index.
struct RemoteAcAnimTy
{
    uint32_t modeS_id = 0;
    uint8_t numVals = 0;
    uint8_t filler = 0;
    RemoteAnimValTy v[RMT_V_COUNT];

    explicit RemoteAcAnimTy(uint32_t id = 0) : modeS_id(id) {}
    // Appends the pair (index, encoded value). Throws MPAError when the record is full or the
    // index is not an animation index of the feed.
    void add(size_t idx, float value);
    // Bytes of this record on the wire.
    size_t msgSize() const { return HEAD_SIZE + 2 * size_t(numVals); }
    static constexpr size_t HEAD_SIZE = 6;
};

// A datagram of animation records.
struct RemoteMsgAcAnimTy
{
    RemoteMsgBaseTy hdr;
    // The record after pCur (the first for null) in a datagram of len bytes, or null when no
    // whole record starts there.
    static const RemoteAcAnimTy *next(const void *pMsg, size_t len, const RemoteAcAnimTy *pCur = nullptr);
};

// A remove record (4 bytes).
struct RemoteAcRemoveTy
{
    uint32_t modeS_id = 0;
    explicit RemoteAcRemoveTy(uint32_t id = 0) : modeS_id(id) {}
};

#pragma pack(pop)

static_assert(sizeof(RemoteMsgBaseTy) == 8);
static_assert(sizeof(RemoteMsgBeaconTy) == 8);
static_assert(sizeof(RemoteMsgSettingsTy) == 40);
static_assert(sizeof(RemoteAcDetailTy) == 288);
static_assert(offsetof(RemoteAcDetailTy, v) == 246);
static_assert(offsetof(RemoteAcDetailTy, flags) == 90);
static_assert(sizeof(RemoteAcPosUpdateTy) == 20);
static_assert(sizeof(RemoteAcAnimTy) == 6 + 2 * RMT_V_COUNT);
static_assert(sizeof(RemoteAcRemoveTy) == 4);

// One datagram being assembled for one record type: header, then records, up to the buffer
// size (maxSize, or remoteBufSize) taken at first use.
struct RmtMsgBufTy
{
    const RemoteMsgTy msgTy;
    const uint8_t msgVer;
    std::unique_ptr<uint8_t[]> pMsg;  // allocated on first use
    size_t size = 0;                  // of pMsg
    size_t msgLen = 0;                // bytes used
    size_t elemCount = 0;             // records in it
    size_t maxSize = 0;               // size of the buffer; 0: remoteBufSize

    RmtMsgBufTy(RemoteMsgTy ty, uint8_t ver) : msgTy(ty), msgVer(ver) {}

    // Allocates the buffer if needed, zero-fills it and writes the header.
    void init();
    // Frees the buffer.
    void free();
    bool empty() const { return elemCount == 0; }
    // Appends one record; when it does not fit, sends the datagram first (when it holds a
    // record) and starts a new one. True when a datagram was sent. Throws std::runtime_error
    // when the record does not fit into an empty datagram, NetRuntimeError when sending fails.
    bool add_send(const void *pData, size_t len, UDPMulticast &mc);
    // Sends the datagram when it holds a record, and starts a new one.
    void send(UDPMulticast &mc);
};

}  // namespace MPA
