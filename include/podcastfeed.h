/* tarnwick-podcastfeed: builds podcast feeds (RSS 2.0 with the iTunes and Atom
   namespaces) from a channel, an episode table and media files.

   The library keeps one channel, one table of up to 4096 episodes and a few URL
   settings in process-wide memory; every call works on that state. There is no
   set-up and no teardown. Calls must not overlap: the library serves one thread
   at a time.

   Texts are NUL-terminated byte strings. Every returned text is owned by the
   library: never free it. It stays valid until the next call of the same
   function (internal calls included, as noted), unless a comment says otherwise.

   Status results are 0 on success and -1 on failure; a failure always leaves a
   message in feed_last_error(). "Clears the error" means that a successful call
   empties the last-error text; the other functions leave it as it was. */
#ifndef PODCASTFEED_H
#define PODCASTFEED_H

/* No function lets an exception escape; C++ hosts are told so. */
#ifdef __cplusplus
#define PODCASTFEED_NOEXCEPT noexcept
extern "C" {
#else
#define PODCASTFEED_NOEXCEPT
#endif

/* Sets one of the library's options, each of which is off until set, so that a
   host that never calls this sees the default behaviour described here:
   - "profile": "plain" (the default: the feed layout, channel keys, episode
     fields and scan described here) or "podcast" (the richer podcast
     profile: more channel keys and episode fields, show notes, seasons and
     episode numbers, the owner, and the podcast namespace). There,
     feed_channel_set also takes type, owner_name, owner_email, copyright,
     link, feed_url, new_feed_url, podcast_guid, locked, funding_url and
     funding_text, and the episode calls also take notes (show-notes HTML,
     at most 16383 bytes), link, transcript and chapters (URLs, at most 2047
     bytes), transcriptType, episodeType (full, trailer or bonus) and
     explicit (true or false; unset follows the show).
   - "media": "strict" (the default: media_probe's readers as described at
     media_probe) or "tolerant" (readers for damaged and unusual files: MP3
     with any ID3v2 version, tags and junk mid-stream and lost sync found
     again; the encoder's Xing/Info or VBRI frame not counted as audio, the
     LAME header's encoder delay and padding taken off, a VBR file's bit rate
     its average, and the header's length trusted when its byte count is the
     audio the file holds; fragmented MP4 files measured from their
     fragments; RF64/BW64 WAV files with 64-bit sizes). Results of this mode
     are not kept between probes.
   - "views": "wide" (the default: feed_episode_field's texts as described
     there) or "compact": each text handed out is a copy sized to it, kept
     equal to its slot's text while that fits; a longer text moves to a new
     copy, and an older pointer keeps showing the text it showed. The memory
     of reading every field of a full table is then the size of its texts.
   - "generation": "each" (the default: every generation builds the document
     anew) or "shared": the document is built once and then shared by
     feed_generate, feed_generate_to, feed_validate and
     feed_validate_report_json until a call changes the channel, the
     episodes, the URLs or an option. A shared document keeps the date it was
     built at and the media files as they were then.
   - "status": "each" (the default: every generation looks up each episode's
     file to tell whether its item has an enclosure) or "kept": the status
     feed_episode_scan and feed_episode_add read of each file stays with its
     record until feed_episode_set sets its file; a generation takes a file
     found then as still there, and feed_episode_field's "file_status" gives
     that status as "device:inode:size:mtime:ctime", each time in seconds and
     nine digits of nanoseconds ("1700000000.000000042"), or "" when none was
     read; that text is the library's and stays until the next such read.
   Returns 0, or -1 on a NULL argument, an unknown option or a value the
   option does not take. Clears the error. */
int feed_option_set(const char *name, const char *value) PODCASTFEED_NOEXCEPT;

/* Returns the last-error text: the message of the most recent failure, or ""
   before any. Never NULL. Library-owned; it stays until a later failure
   replaces it or a call that clears it succeeds. */
const char *feed_last_error(void) PODCASTFEED_NOEXCEPT;

/* Stores one channel setting. key is one of title, description, language,
   author, category, explicit, artwork, lastBuildDate (exact case); value is
   stored unchanged, at most 4095 bytes, "" allowed. Returns 0, or -1 on a NULL
   or empty key, a NULL value, an unknown key or a value too long.
   Clears the error. */
int feed_channel_set(const char *key, const char *value) PODCASTFEED_NOEXCEPT;

/* Returns the channel settings as one compact JSON object, keys in the order
   they were first set; "{}" when empty or when a value is not valid UTF-8.
   Never NULL. Valid until the next call. Leaves the error alone. */
const char *feed_channel_json(void) PODCASTFEED_NOEXCEPT;

/* Forgets every channel setting. Always returns 0. Clears the error. */
int feed_channel_reset(void) PODCASTFEED_NOEXCEPT;

/* Returns the number of episodes. Leaves the error alone. */
int feed_episode_count(void) PODCASTFEED_NOEXCEPT;

/* Returns one field of episode `index` as text: file, title, description,
   image, author, keywords, pubDate, url, guid, mime, codec, episode, season,
   block, duration ("M:SS" or "H:MM:SS"), duration_s, size, bitrate_kbps.
   Derives the episode's URL and GUID first. An unknown name gives "".
   Returns NULL on a bad index or a NULL name. The text lies in the episode
   table: it changes when that slot changes (a remove or move puts another
   episode there). Sets the error only on failure. */
const char *feed_episode_field(int index, const char *field) PODCASTFEED_NOEXCEPT;

/* Appends an episode from a JSON object with a non-empty string "file" and
   optional "title", "description", "image", "author", "keywords", "pubDate"
   (strings) and "episode", "season", "block" (numbers). The file is probed for
   its size, duration, MIME type, codec and bit rate; a missing or unreadable
   file is no failure. Returns 0, or -1 on NULL or invalid JSON, a missing
   "file", or a full table. Rewrites media_probe's result. Clears the error. */
int feed_episode_add(const char *json) PODCASTFEED_NOEXCEPT;

/* Sets one field of episode `index`: file, title, description, image, author,
   keywords, pubDate, guid, url (marks the URL explicit), or episode, season,
   block (parsed as base-10 integers). Values are cut to the field's width.
   Returns 0, or -1 on a bad index, a NULL key or value, or an unknown key.
   Clears the error. */
int feed_episode_set(int index, const char *key, const char *value) PODCASTFEED_NOEXCEPT;

/* Removes episode `index`; later episodes move down one slot. Returns 0, or -1
   on a bad index. Clears the error. */
int feed_episode_remove(int index) PODCASTFEED_NOEXCEPT;

/* Moves episode i to position j, shifting the episodes between. Returns 0, or
   -1 when either index is out of range. Clears the error. */
int feed_episode_move(int i, int j) PODCASTFEED_NOEXCEPT;

/* Sets the public base URL and the local root directory that it publishes
   (NULL empties the root). Returns 0, or -1 on a NULL or empty base or when
   memory runs out. Clears the error. */
int feed_url_base(const char *base, const char *local_root) PODCASTFEED_NOEXCEPT;

/* Adds a fixed URL for episodes whose file equals `match`, as a full path or a
   base name; the earliest matching override wins. Returns 0, or -1 on a NULL
   argument or when 4096 overrides exist. Clears the error. */
int feed_url_override(const char *match, const char *url) PODCASTFEED_NOEXCEPT;

/* Probes a media file (.m4a .mp4 .mov .m4v .mp3 .wav .wave) and returns one
   line of JSON: {"duration_s":..,"size":..,"mime":"..","bitrate_kbps":..,
   "codec":".."} on success, or an object with "error" (and "size") on failure.
   Never NULL. Valid until the next probe (feed_episode_add and
   feed_episode_scan probe too). Clears the error on success, sets it on
   failure. A successful result is remembered for the file while its device,
   inode, size, modification and status-change times stay the same, and
   given again without reading it; a file changed less than two seconds
   before its probe is read again next time. */
const char *media_probe(const char *path) PODCASTFEED_NOEXCEPT;

/* Returns the RSS document built from the channel and the episodes, or "" on
   failure (see feed_last_error). Derives every episode's URL and GUID. Valid
   until the next generation (feed_generate, feed_generate_to, feed_validate,
   feed_validate_report_json). Leaves the error alone on success. */
const char *feed_generate(void) PODCASTFEED_NOEXCEPT;

/* Writes the RSS document to `path`, replacing the file only once the new
   document is complete on disk: it goes to a temporary file in the same
   directory, is synced and renamed over the target (symbolic links are
   followed; permission bits, and for root the owner, are kept). A FIFO or
   device (a pipe named as /dev/stdout too) is written in place, and a FIFO
   without a reader fails at once.
   Where the file cannot be replaced (the directory takes no new file, or
   the file is a mount point such as a bind-mounted feed), it is rewritten in
   place: room for the new length is reserved first, so that a full disk
   leaves the old feed whole, then the document is written and synced, and
   the file is cut to its length last. That path is not atomic for readers,
   who may see old and new bytes mixed for a moment; it is the only way such
   a file can be updated. Returns 0, or -1 on a NULL or empty path, a failed
   generation, a file that cannot be opened or have room reserved ("cannot
   open ... for write"), a failed write ("short write") or a failed rename
   ("cannot replace"). Clears the error. */
int feed_generate_to(const char *path) PODCASTFEED_NOEXCEPT;

/* Returns a one-line JSON summary: episodes, total_bytes, newest_pubDate,
   feed_type ("audio" or "video") and the channel title. Never NULL. Valid
   until the next call. Leaves the error alone. */
const char *feed_stats_json(void) PODCASTFEED_NOEXCEPT;

/* Replaces the channel, the episodes and the URL settings with those of the
   media files (.m4a .mp3 .mp4) in directory `dir`, in name order. Only
   regular files (after symbolic links) whose path fits 1023 bytes count.
   config_json is NULL, "" or an object with optional "playlist_name",
   "base_url", "local_root", "skip_hidden" (true: names starting with '.'
   are left out before anything else), "jobs" (how many threads read the
   files' statuses and the files the probe memo does not answer, 1 by
   default, at most 64; the results are the same for any count) and
   "probe_cache": the path of a file that keeps probe results between scans,
   read at the start and rewritten atomically when something changed, so
   that an unchanged file is not read again. A cache that cannot be read or
   trusted is rebuilt, a file there that is no cache file (by its first
   line) is left alone, and a cache that cannot be written changes nothing;
   none of these fails the scan. Returns 0, or -1 on a NULL dir, a bad
   configuration, a directory path over 2047 bytes, a directory that cannot
   be opened or lack of memory. Clears the error. */
int feed_episode_scan(const char *dir, const char *config_json) PODCASTFEED_NOEXCEPT;

/* Writes the JSON object meta_json, compacted, to the sidecar of media file
   `path` (the path without its file name's extension, plus ".json"), replacing an
   existing sidecar the way feed_generate_to replaces a feed, so that a failed
   write leaves it as it was. Returns 0, or -1 on NULL or empty arguments,
   JSON that is not an object, a sidecar path over 3071 bytes, lack of memory
   or a failed write. Clears the error. */
int feed_sidecar_write(const char *path, const char *meta_json) PODCASTFEED_NOEXCEPT;

/* Returns the content of the sidecar of media file `path` (at most 65535
   bytes), or "" when there is none, it is not a regular file, or it cannot be
   read. Never NULL. Valid until the next call. Clears the error on success;
   a missing sidecar leaves it alone. */
const char *feed_sidecar_read(const char *path) PODCASTFEED_NOEXCEPT;

/* Generates the feed and checks it against 21 named rules. Returns 0 when all
   pass, 1 when one fails, -1 when generation failed. Leaves the error alone
   (a failed generation leaves its own message). */
int feed_validate(void) PODCASTFEED_NOEXCEPT;

/* Runs feed_validate and returns its results as a JSON array of
   {"rule","ok","detail"} objects. Never NULL. Valid until the next call.
   Leaves the error alone. */
const char *feed_validate_report_json(void) PODCASTFEED_NOEXCEPT;

/* Compares the episodes with the feed file at `path` (a regular file) and
   returns {"added","removed","changed","unchanged","newest_pubDate"} as
   JSON, or "" on failure (see feed_last_error). Items are matched with the
   episodes by GUID; an episode is unchanged when its title, pubDate and URL,
   as the writer writes them, equal the item's. Derives every episode's URL
   and GUID, except when it fails. Never NULL. Valid until the next call.
   Clears the error on success. */
const char *feed_diff(const char *path) PODCASTFEED_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* PODCASTFEED_H */
