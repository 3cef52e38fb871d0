// The texts the benchmarks show: a song list of 63 songs as the engine
// publishes it, and the settings record that carries it. Plain standard
// strings, so that a benchmark outside the host API (the libobs one) shows
// the very same texts.
#pragma once

#include <string>

constexpr int FullListSongs = 63;

// `count` songs starting at song `first` (taken round the list), each
// followed by "\r\n": the song list as the shared channel leaves it in
// ListText.
std::u16string SongLines(int first, int count);

// A settings record at font size 42 (or `fontSize`) in the default face and
// colour, with a 2-pixel black outline or none, hotkey F2, whose list is the
// header and `songs` songs starting at song `first`.
std::u16string SettingsRecordText(int first, int songs = FullListSongs, bool outlined = true,
                                  int fontSize = 42);
