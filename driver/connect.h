// Connecting to a server and ending a connection.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

int validServerName(const char* text);
int isDottedQuad(const char* text);
uint32_t parseDottedQuad(const char* text);
void localHostName(char* area, int32_t size);
// Starts the connect of the channel's socket to the address: 1 under way or
// made, else the negated error number.
int32_t startConnect(ChannelBlock* b, const plat::NetAddress& address, int16_t port);

// Starts looking the server's name up beside the driver (not for an
// address, nor for a blocking connect, whose lookup runs in its step as
// designed); from here the connect limit covers the lookup and the connect.
void startServerLookup(ChannelBlock* b, uint32_t now);
// Whether the channel waits for its lookup: the driver takes no step then.
bool lookupPending(const ChannelBlock* b);
// Ends the lookup and the overlapping connect attempts still under way, at
// once; the channel's own socket is left.
void endConnectAttempts(ChannelBlock* b);
// The channel's time limit has passed: true when that only ends the attempt
// at one address (the next is tried), false when the connect has failed.
bool connectAttemptTimedOut(ChannelBlock* b, uint32_t now);
// The wait of a loop on the channel's waiting hooks, `due` ms (or -1), held
// short while overlapping attempts the hooks do not show are under way.
int32_t connectWaitLimit(const ChannelBlock* b, int32_t due);

// Connect and QUIT states.
int32_t getLocalHostName(ChannelBlock* b, uint32_t now);        // LocalHostName...Third
int32_t findServerAddress(ChannelBlock* b, uint32_t now);       // FindServer
int32_t createSocketAndConnect(ChannelBlock* b, uint32_t now);  // Connect
int32_t awaitConnect(ChannelBlock* b, uint32_t now);            // AwaitConnect
int32_t sendQuit(ChannelBlock* b, uint32_t now);                // Quit
int32_t readQuitReply(ChannelBlock* b, uint32_t now);           // QuitReply

}  // namespace pel
