/* wait_loop: send one message on each of N channels side by side from one
 * thread, sleeping in poll() between steps instead of calling pelDriver in a
 * loop.
 *
 *   wait_loop HOST PORT CHANNELS [classic]
 *
 * The library runs with its current profile (integer parameter 120), the
 * behaviour a new program expects (the header lists it); with "classic" it
 * keeps its designed profile and pacing instead.
 *
 * Every channel drives itself no longer (integer parameter 9 off). After each
 * round of pelDriver calls in which no channel had a step due, the loop asks
 * every busy channel for its socket (statistic 100), what it waits for
 * (statistic 101: 1 read, 2 write) and how long until its next step is due
 * (statistic 102), and waits in poll() for the first of them. Prints one line
 * per channel; exits 1 on the first failure. */
#ifdef _WIN32
/* Windows Sockets has the same wait on many sockets under another name. */
#include <winsock2.h>
#define poll WSAPoll
typedef unsigned long nfds_t;
#else
#include <poll.h>
#endif
#include <stdio.h>
#include <stdlib.h>

#include "pel32.h"

#define MAX_CHANNELS 32

/* What each channel does next: connect, send, close, then nothing. */
enum { CONNECT, SEND, CLOSE, DONE };

static int32_t arm(int32_t chan, int step, const char* host, int port) {
  char subject[64];
  switch (step) {
    case CONNECT:
      pelIntegerParam(chan, PARAM_SMTP_SERVER_PORT, port);
      return pelSmtpConnect(chan, host, "Loop <loop@example.org>", NULL);
    case SEND:
      snprintf(subject, sizeof subject, "wait loop channel %d", (int)chan);
      return pelSendEmail(chan, "<sink@example.org>", NULL, NULL, subject, "Hello.", NULL);
    default:
      return pelClose(chan);
  }
}

/* Sleeps until a busy channel's socket is ready or its next step is due. */
static void waitForChannels(const int* step, int channels) {
  struct pollfd fds[MAX_CHANNELS];
  int count = 0, timeout = -1;
  for (int chan = 0; chan < channels; ++chan) {
    if (step[chan] == DONE) continue;
    int32_t due = pelStatistics(chan, STAT_WAIT_DUE_MS);
    int32_t event = pelStatistics(chan, STAT_WAIT_EVENT);
    if (due >= 0 && (timeout < 0 || due < timeout)) timeout = due;
    if (event == PEL_WAIT_NONE) continue;
    fds[count].fd = pelStatistics(chan, STAT_WAIT_SOCKET);
    fds[count].events = event == PEL_WAIT_READ ? POLLIN : POLLOUT;
    fds[count].revents = 0;
    ++count;
  }
  if (timeout != 0) poll(fds, (nfds_t)count, timeout);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: wait_loop HOST PORT CHANNELS [classic]\n");
    return 2;
  }
  const char* host = argv[1];
  int port = atoi(argv[2]), channels = atoi(argv[3]);
  if (channels < 1 || channels > MAX_CHANNELS || pelAttach(channels) != 1) return 2;
  /* Process-wide: set through channel 0, it holds for every channel. */
  pelIntegerParam(0, PARAM_PROFILE, argc > 4 ? PEL_PROFILE_DESIGNED : PEL_PROFILE_CURRENT);
  int step[MAX_CHANNELS];
  for (int chan = 0; chan < channels; ++chan) {
    pelIntegerParam(chan, PARAM_DRIVE_IN_CALL, 0);
    step[chan] = CONNECT;
    arm(chan, CONNECT, host, port);
  }
  int busy = channels, status = 0;
  while (busy > 0) {
    int moved = 0;
    for (int chan = 0; chan < channels; ++chan) {
      if (step[chan] == DONE) continue;
      int32_t r = pelDriver(chan);
      if (r == PEL_DRIVER_IDLE) continue;
      /* A step that left the channel waiting on its socket got nowhere. */
      if (r > 0 && pelStatistics(chan, STAT_WAIT_EVENT) != PEL_WAIT_NONE) continue;
      moved = 1;
      if (r > 0) continue;
      if (r == PEL_DRIVER_DONE && step[chan] == CLOSE) printf("channel %d: sent\n", (int)chan);
      if (r == PEL_DRIVER_DONE && ++step[chan] != DONE) r = arm(chan, step[chan], host, port);
      if (r < 0) {
        char text[256];
        pelErrorText(chan, r, text, sizeof text);
        printf("channel %d: failed: %s\n", (int)chan, text);
        status = 1;
        step[chan] = DONE;
      }
      if (step[chan] == DONE) --busy;
    }
    if (!moved && busy > 0) waitForChannels(step, channels);
  }
  pelRelease();
  return status;
}
