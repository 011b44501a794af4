/* first_program: the README's first program, as it stands there (a test
 * compares the two and runs it against a real SMTP server).
 *
 *   first_program [SERVER [PORT]]
 */
#include <pel32.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* server = argc > 1 ? argv[1] : "mail.example.org";
  char text[256];
  pelAttach(1); /* one channel, number 0 */
  /* Today's behaviour: UTF-8 text and names arrive intact, STARTTLS when
   * the server offers it, no fixed waits. Leave it out for the designed one. */
  pelIntegerParam(0, PARAM_PROFILE, PEL_PROFILE_CURRENT);
  if (argc > 2) pelIntegerParam(0, PARAM_SMTP_SERVER_PORT, atoi(argv[2]));
  int32_t r = pelSmtpConnect(0, server, "Me <me@example.org>", NULL);
  if (r == 0)
    r = pelSendEmail(0, "Jürgen <you@example.org>", NULL, NULL, "Grüße",
                     "Grüße, naïve café\tand a tab.\n", NULL);
  if (r == 0) r = pelClose(0);
  if (r < 0) {
    pelErrorText(0, r, text, sizeof text);
    fprintf(stderr, "%s (%d)\n", text, (int)r);
  }
  pelRelease();
  return r < 0;
}
