/* A tiny host program built against the installed library. */
#include <podcastfeed.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  if (feed_channel_set("title", "Installed") != 0) return 1;
  if (strcmp(feed_channel_json(), "{\"title\":\"Installed\"}") != 0) return 2;
  if (feed_channel_set("nope", "x") != -1) return 3;
  if (strcmp(feed_last_error(), "feed_channel_set: unknown key 'nope'") != 0) return 4;
  puts("host ok");
  return 0;
}
