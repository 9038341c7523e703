#pragma once

#include "peer/ssdp/SsdpRecords.h"

// Writes the discovery texts from a host record, and reads them back into a
// packet-information record. Texts are built in zero-filled buffers of
// kSsdpPacketBufferSize bytes and are NUL-terminated.
class PacketTransfor {
public:
    // Packet types of the writer.
    enum : int {
        kAlive = 1,
        kByebye = 2,
        kSearch = 3,
        kSearchReply = 4,
        kStateUpdate = 5,
    };

    PacketTransfor();

    // Writes the text of the type into the buffer; 0, or 1 (nothing written)
    // for a type outside 1 to 5 or a missing buffer.
    int muxPacket(char* buffer, int type) const;
    int muxSSDPOnlinePacket(char* buffer) const;
    int muxSSDPOfflinePacket(char* buffer) const;
    int muxSSDPRequestPacket(char* buffer) const;
    int muxSSDPResponsePacket(char* buffer) const;
    int muxSSDPUpdatePacket(char* buffer) const;

    // Fills a zero-filled record from a NUL-terminated text; 1 for a missing
    // record, else 0 (also when the text has no SERVER-DESC line). A value
    // never spills out of its field: identity values (addresses, ports, the
    // peer id) that do not fit are left out, free texts are cut.
    static int demuxPacket(const char* text, SsdpPacketInfo* info);

    // Takes every text field of the record but product_id, and wifi_type;
    // 1 for a missing record, else 0.
    int setCook(const _COOKIE* cookie);
    // Replaces the reply address by the record's IP and port texts.
    void setRevCookie(const _REVCOOKIE& revcookie);
    // Writes the text into the record's device_name.
    void upDataDevName(const char* name);

    const _COOKIE& cookie() const { return mCookie; }
    void setCookie(const _COOKIE& cookie) { mCookie = cookie; }
    const _REVCOOKIE& revcookie() const { return mRevcookie; }
    void setRevcookie(const _REVCOOKIE& revcookie) { mRevcookie = revcookie; }

private:
    int write(char* buffer, int type) const;

    _COOKIE mCookie;
    _REVCOOKIE mRevcookie;
};
