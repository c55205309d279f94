// The tolerant media option: its values, and what the tolerant readers make
// of real encoders' files and of forged damage, beside the strict results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "lifecycle.h"
#include "options.h"
#include "support.h"

// The option's values switch, others fail in the shape every option's do,
// and a reset returns to strict.
TEST(TolerantMedia, OptionValues) {
  struct Case {
    const char *value;
    int rc;
    bool tolerant;
    const char *err;
  };
  const Case cases[] = {
      {"tolerant", 0, true, ""},
      {"strict", 0, false, ""},
      {"Tolerant", -1, false, "feed_option_set: unknown value 'Tolerant' for 'media'"},
      {"", -1, false, "feed_option_set: unknown value '' for 'media'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    set_err("older");
    EXPECT_EQ(feed_option_set("media", c.value), c.rc);
    EXPECT_STREQ(feed_last_error(), c.err);
    EXPECT_EQ(tolerant_media(), c.tolerant);
  }
  ASSERT_EQ(feed_option_set("media", "tolerant"), 0);
  EXPECT_FALSE(podcast_profile());  // the options are independent
  state_reset();
  EXPECT_FALSE(tolerant_media());
}
