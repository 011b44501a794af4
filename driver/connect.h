// Connecting to a server and ending a connection.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

int validServerName(const char* text);
int isDottedQuad(const char* text);
uint32_t parseDottedQuad(const char* text);
void localHostName(char* area, int32_t size);
int32_t lookupServer(ChannelBlock* b);
int32_t startConnect(int32_t channel, uint32_t address, int16_t port);

// Connect and QUIT states.
int32_t getLocalHostName(ChannelBlock* b, uint32_t now);        // LocalHostName...Third
int32_t findServerAddress(ChannelBlock* b, uint32_t now);       // FindServer
int32_t createSocketAndConnect(ChannelBlock* b, uint32_t now);  // Connect
int32_t awaitConnect(ChannelBlock* b, uint32_t now);            // AwaitConnect
int32_t sendQuit(ChannelBlock* b, uint32_t now);                // Quit
int32_t readQuitReply(ChannelBlock* b, uint32_t now);           // QuitReply

}  // namespace pel
