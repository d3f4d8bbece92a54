#pragma once

// The remote feed: the library's aircraft sent to other simulator instances over UDP multicast
// (the visual computers of a networked set-up, or a remote-client plugin), and the receiving side
// that such a remote client runs.
//
// Sending: once per transfer interval the simulator's main thread turns every aircraft into a
// detail record or a compact position update plus its changed animation values and queues them;
// one multicast thread waits until some peer shows interest, then sends the queued records in
// batches and a settings datagram every 20 seconds. The sender starts and stops by itself with
// the configuration and the aircraft count (RemoteSenderUpdateStatus, every configuration check).
//
// Receiving: RemoteRecvStart runs the same thread as a receiver that joins the group, announces
// its interest, checks every datagram (type, version, length, every record inside it, counts,
// indexes and plane ids) and hands the good ones to the callbacks, on the receiver thread. Bad
// datagrams are counted and warned about at most once per 600 seconds.
//
// Stopping wakes the thread through a pipe and the condition variable and joins it; it never
// takes more than about half a second.

#include "Network.h"
#include "RemoteMsg.h"

#include "MPA.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace MPA {

class Aircraft;

// State of the feed (glob.remoteStatus).
enum RemoteStatusTy : int32_t {
    REMOTE_OFF = 0,
    REMOTE_SEND_WAITING,  // sender joined, waiting for someone interested
    REMOTE_SENDING,
    REMOTE_RECV_WAITING,  // receiver joined, beacon sent, no settings yet
    REMOTE_RECEIVING,
};

// A datagram of position updates, and one of remove records.
#pragma pack(push, 1)
struct RemoteMsgAcPosUpdateTy
{
    RemoteMsgBaseTy hdr;
    RemoteAcPosUpdateTy arr[1];
};
struct RemoteMsgAcRemoveTy
{
    RemoteMsgBaseTy hdr;
    RemoteAcRemoveTy arr[1];
};
#pragma pack(pop)

// The receiver's callbacks, each optional. The datagram callbacks get datagrams that passed every
// check: every record lies whole inside msgLen bytes.
struct RemoteCBFctTy
{
    // At the start and the end of each flight-loop pass while receiving (main thread).
    void (*onFrameStart)(float now) = nullptr;
    void (*onFrameEnd)() = nullptr;
    // On the receiver thread.
    void (*onSettings)(const InetAddrTy &from, const std::string &sFrom, const RemoteMsgSettingsTy &msg) = nullptr;
    void (*onAcDetails)(const InetAddrTy &from, size_t msgLen, const RemoteMsgAcDetailTy &msg) = nullptr;
    void (*onAcPosUpdate)(const InetAddrTy &from, size_t msgLen, const RemoteMsgAcPosUpdateTy &msg) = nullptr;
    void (*onAcAnim)(const InetAddrTy &from, size_t msgLen, const RemoteMsgAcAnimTy &msg) = nullptr;
    void (*onAcRemove)(const InetAddrTy &from, size_t msgLen, const RemoteMsgAcRemoveTy &msg) = nullptr;
};

// Creates the feed's socket object (library start).
void RemoteInit();
// Stops the feed, deletes the socket object and frees the detail datagram (library end).
void RemoteCleanup();
// Starts or stops the sender as the configuration and the aircraft count want it.
void RemoteSenderUpdateStatus();
// Runs the feed as a receiver with these callbacks.
void RemoteRecvStart(const RemoteCBFctTy &cbFcts);
// Stops the receiver and forgets the callbacks.
void RemoteRecvStop();
// glob.remoteStatus.
RemoteStatusTy RemoteGetStatus();

// Per flight-loop pass on the main thread: Starts once, Enqueue for each aircraft after its
// update, Done once; ClearAll when the last aircraft is gone.
void RemoteAcEnqueueStarts(float now);
void RemoteAcEnqueue(const Aircraft &ac);
void RemoteAcEnqueueDone();
void RemoteAcClearAll();
// An aircraft goes (from its destructor; on another thread it is handled at the next pass).
void RemoteAcRemove(MPAPlaneID id);
void RemoteAcRemove(const Aircraft &ac);

// What the receiver saw since the process started.
struct RemoteRecvStatsTy
{
    uint64_t received = 0;  // datagrams
    uint64_t passed = 0;    // handed to a callback (or the settings that started receiving)
    uint64_t rejected = 0;  // too short, too long, malformed, wrong version or unexpected
};
RemoteRecvStatsTy RemoteGetRecvStats();

// What the feed sent since the process started.
struct RemoteSendStatsTy
{
    uint64_t datagrams = 0;  // to the group: settings, records and interest beacons
    uint64_t pending = 0;    // queued records and send requests the thread has not handled yet
};
RemoteSendStatsTy RemoteGetSendStats();

// Checks one received datagram of len bytes in buf (writable, at least len bytes) and hands it
// to the callbacks; truncated says that it was longer than the buffer. The receiver thread's
// handling, callable alone.
void RmtRecvProcessMsg(const RemoteCBFctTy &cb, uint8_t *buf, size_t len, bool truncated,
                       const struct sockaddr_storage &from, const std::string &fromTxt);

// The settings datagram this library sends, from the configuration (main thread).
RemoteMsgSettingsTy RmtBuildSettings();

}  // namespace MPA
