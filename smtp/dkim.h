// DKIM signatures (RFC 6376; ed25519-sha256 of RFC 8463) on the messages a
// channel sends: the parameters that set them, and the two passes of a
// signed message. The first composes the message once into a hash of its
// body, its header block and a private spool file, so that no attachment
// is read twice and no message is held in memory; the second sends the
// signature header fields and then the spooled bytes.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// The parameters (string 170 to 173, integer 170 and 171). False for a code
// that is not theirs.
bool storeDkimText(ChannelBlock* b, int32_t code, const char* text, int32_t* result);
bool storeDkimInteger(ChannelBlock* b, int32_t code, int32_t value);
// Frees the keys and the signing state (pelRelease).
void releaseDkim(ChannelBlock* b);

// As a send starts: when the channel has signatures set, checks that they
// can be made and makes the spool. 0, or the error, before anything is
// sent.
int32_t prepareSigning(ChannelBlock* b);
// Whether the message is still to be signed before its envelope goes out:
// then the next state signs it (the SignMessage state), and "MAIL FROM"
// comes after.
bool signingPending(const ChannelBlock* b);
int32_t startSigning(ChannelBlock* b);
// Whether the data of a signed message goes out from its spool (the
// SignedData state) in place of the composition.
bool sendsSignedData(const ChannelBlock* b);
// Ends a signing or a signed send cut short: the spool is removed.
void abandonSigning(ChannelBlock* b);

// Statistic 127 and debug code 140.
int32_t signaturesMade(const ChannelBlock* b);
int32_t signatureFieldsQuery(const ChannelBlock* b, char* buffer, int32_t size);

// States.
int32_t signMessage(ChannelBlock* b, uint32_t now);        // SignMessage
int32_t sendSignedMessage(ChannelBlock* b, uint32_t now);  // SignedData

}  // namespace pel
