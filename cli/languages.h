// The two-letter language codes of ISO 639-1, as the Library of Congress (its
// registration authority) lists them, in alphabetical order. A show's
// language is one of these, alone or with a region ("en", "en-US", "pt-BR").
#pragma once

#include <cstddef>

// Holds the accepted two-letter codes as lower-case C strings, in ascending order, for lookup by
// text; comparing the pointers would compare addresses. A tag with a region has no entry of its
// own: for "en-US" it is the part before the hyphen, "en", that stands here. Being constexpr, the
// table has internal linkage, so several sources can include it without a clash at link time. The
// count asserted below must change with each code added or removed. It also catches a lost comma:
// "aa" "ab" would join into "aaab" and leave 183 entries. A mistyped, repeated or misplaced code
// keeps the count and passes.
constexpr const char *ISO_639_1[] = {
    "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az",  //
    "ba", "be", "bg", "bh", "bi", "bm", "bn", "bo", "br", "bs",              //
    "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy",                    //
    "da", "de", "dv", "dz",                                                  //
    "ee", "el", "en", "eo", "es", "et", "eu",                                //
    "fa", "ff", "fi", "fj", "fo", "fr", "fy",                                //
    "ga", "gd", "gl", "gn", "gu", "gv",                                      //
    "ha", "he", "hi", "ho", "hr", "ht", "hu", "hy", "hz",                    //
    "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu",              //
    "ja", "jv",                                                              //
    "ka", "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la",
    "lb", "lg", "li", "ln", "lo", "lt", "lu", "lv",                    //
    "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my",        //
    "na", "nb", "nd", "ne", "ng", "nl", "nn", "no", "nr", "nv", "ny",  //
    "oc", "oj", "om", "or", "os",                                      //
    "pa", "pi", "pl", "ps", "pt",                                      //
    "qu",                                                              //
    "rm", "rn", "ro", "ru", "rw",                                      //
    "sa", "sc", "sd", "se", "sg", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "ss", "st", "su",
    "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty",  //
    "ug", "uk", "ur", "uz",                                                                          //
    "ve", "vi", "vo",                                                                                //
    "wa", "wo",                                                                                      //
    "xh",                                                                                            //
    "yi", "yo",                                                                                      //
    "za", "zh", "zu",
};

// 183 codes, and "bh" (Bihari), withdrawn in 2021 but still found in feeds.
static_assert(sizeof ISO_639_1 / sizeof ISO_639_1[0] == 184);
