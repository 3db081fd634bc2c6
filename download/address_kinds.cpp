/*
 * Turns the text of an address into a kind, a key and a part number. site_address has take_apart
 * cut the address into Parts, picks main_site or space_site by the host, and falls back to other
 * when no known form fits. Both compare path words in lower case but take ids from the segments as
 * written, and numbers go through number_text so that different spellings share one key.
 */
#include "download/address_kinds.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "download/bv_av.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower_text) {
  return lower(s) == lower_text;
}

// An address taken apart: scheme and host lower-cased, the path's segments (empty ones dropped),
// the query's fields as written.
struct Parts {
  std::string scheme;
  std::string authority; // lower-cased, with its port
  std::string host;      // without a port
  // These views and the ones below point into the caller's address, so a Parts must not outlive
  // that text.
  std::vector<std::string_view> segments;
  std::vector<std::pair<std::string_view, std::string_view>> query;
  std::string_view rest; // from the path on, as written, without the fragment
};

std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto end = s.find(at);
    const std::string_view piece = s.substr(0, end);
    if (!piece.empty()) {
      out.push_back(piece);
    }
    if (end == std::string_view::npos) {
      break;
    }
    // A separator at the very end leaves nothing here, which ends the loop: "/video//BV1/" gives
    // "video" and "BV1".
    s.remove_prefix(end + 1);
  }
  return out;
}

std::optional<Parts> take_apart(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::nullopt;
  }
  Parts parts;
  parts.scheme = lower(address.substr(0, scheme_end));
  std::string_view after = address.substr(scheme_end + 3);
  // The fragment goes first, so a "/" or "?" inside it cannot be taken for the path or the query.
  after = after.substr(0, after.find('#'));
  const auto host_end = after.find_first_of("/?");
  std::string_view host = after.substr(0, host_end);
  // User information goes before the port is looked for: in "user:pw@host:80" the first ":" would
  // otherwise end the host at "user".
  host = host.substr(host.find('@') == std::string_view::npos ? 0 : host.find('@') + 1);
  parts.authority = lower(host);
  parts.host = lower(host.substr(0, host.find(':')));
  parts.rest = host_end == std::string_view::npos ? std::string_view() : after.substr(host_end);
  const auto query_at = parts.rest.find('?');
  parts.segments = split(parts.rest.substr(0, query_at), '/');
  if (query_at != std::string_view::npos) {
    for (const std::string_view field : split(parts.rest.substr(query_at + 1), '&')) {
      const auto eq = field.find('=');
      // A field without "=" is kept with an empty value, which callers of query_value cannot tell
      // from a missing field.
      parts.query.emplace_back(field.substr(0, eq), eq == std::string_view::npos
                                                        ? std::string_view()
                                                        : field.substr(eq + 1));
    }
  }
  return parts;
}

// The first field wins when a name is repeated. Names are compared with their case, and values
// come back without percent-decoding.
std::string_view query_value(const Parts& parts, std::string_view name) {
  for (const auto& [key, value] : parts.query) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

// A decimal number of any script's digits, as ASCII digits without leading zeros; nothing for
// anything else (or nothing at all).
std::optional<std::string> number_text(std::string_view s) {
  auto digits = text::ascii_decimal_digits(s);
  if (digits) {
    // Only zeros leave a single "0"; otherwise the leading ones go, so "ep007" and "ep7" end up
    // with the same key.
    const std::size_t first = digits->find_first_not_of('0');
    *digits = first == std::string::npos ? "0" : digits->substr(first);
  }
  return digits;
}

// The number after a prefix of two letters in either case ("ep123", "EP123"), or nothing.
std::optional<std::string> prefixed_number(std::string_view s, std::string_view lower_prefix) {
  if (s.size() <= lower_prefix.size() ||
      !equals_ignoring_case(s.substr(0, lower_prefix.size()), lower_prefix)) {
    return std::nullopt;
  }
  return number_text(s.substr(lower_prefix.size()));
}

// A video's key: its av number, also for a BV id that converts; other BV-like ids as written.
std::optional<std::string> video_key(std::string_view id) {
  if (const auto av = prefixed_number(id, "av")) {
    return "av" + *av;
  }
  if (id.size() > 2 && equals_ignoring_case(id.substr(0, 2), "bv")) {
    // Only the first two letters are normalised: the rest is base 58, where case matters, and
    // bv_to_av wants a capital "BV". So "bv17x411w7KC" becomes "BV17x411w7KC" and then "av170001".
    const std::string bv = "BV" + std::string(id.substr(2));
    if (const auto av = bv_to_av(bv)) {
      return "av" + std::to_string(*av);
    }
    return bv;
  }
  return std::nullopt;
}

// Gives 0, the same as no part, for a missing or non-numeric value and for more than nine digits
// after the leading zeros are dropped; that limit keeps std::stoll within range.
long long part_number(std::string_view p) {
  const auto n = number_text(p);
  if (!n || n->size() > 9) {
    return 0;
  }
  return std::stoll(*n);
}

SiteAddress video(std::string key, const Parts& parts) {
  return {AddressKind::video, std::move(key), part_number(query_value(parts, "p"))};
}

// A key made of a prefix and the number after it in a segment, when the segment is one.
std::optional<SiteAddress> numbered(AddressKind kind, std::string_view segment,
                                    std::string_view lower_prefix, std::string_view key_prefix) {
  // The key's prefix may differ from the address's: "ep12" of a course becomes "cheese-ep12", so
  // it cannot meet the "ep12" of an episode.
  if (const auto n = prefixed_number(segment, lower_prefix)) {
    return SiteAddress{kind, std::string(key_prefix) + *n, 0};
  }
  return std::nullopt;
}

std::optional<SiteAddress> main_site(const Parts& p) {
  const auto& s = p.segments;
  // Gives an empty string past the last segment, so comparing a path word needs no length check.
  // Ids are read from s instead, which keeps their case.
  const auto at = [&](std::size_t i) { return i < s.size() ? lower(s[i]) : std::string(); };
  if (at(0) == "video" && s.size() >= 2) {
    if (auto key = video_key(s[1])) {
      return video(std::move(*key), p);
    }
  }
  if (at(0) == "festival") {
    if (auto key = video_key(query_value(p, "bvid"))) {
      return video(std::move(*key), p);
    }
  }
  if (at(0) == "bangumi" && at(1) == "play" && s.size() >= 3) {
    if (auto ep = numbered(AddressKind::episode, s[2], "ep", "ep")) {
      return ep;
    }
    return numbered(AddressKind::season, s[2], "ss", "ss");
  }
  if (at(0) == "bangumi" && at(1) == "media" && s.size() >= 3) {
    return numbered(AddressKind::media, s[2], "md", "md");
  }
  if (at(0) == "cheese" && at(1) == "play" && s.size() >= 3) {
    if (auto ep = numbered(AddressKind::course_episode, s[2], "ep", "cheese-ep")) {
      return ep;
    }
    return numbered(AddressKind::course_season, s[2], "ss", "cheese-ss");
  }
  if (at(0) == "audio" && s.size() >= 2) {
    if (auto au = numbered(AddressKind::audio, s[1], "au", "au")) {
      return au;
    }
    return numbered(AddressKind::audio_album, s[1], "am", "am");
  }
  // Must come before the general list test below, which would otherwise take "/list/watchlater"
  // for a play list with the key "listwatchlater".
  if (at(0) == "watchlater" || (at(0) == "list" && at(1) == "watchlater")) {
    return SiteAddress{AddressKind::watch_later, "watchlater", 0};
  }
  if (at(0) == "medialist" && at(1) == "detail" && s.size() >= 3) {
    return numbered(AddressKind::favourites, s[2], "ml", "fav");
  }
  if ((at(0) == "list" && s.size() >= 2) || (at(0) == "medialist" && at(1) == "play")) {
    // "/medialist/play" without a third segment leaves the id empty, and the address then counts
    // as unknown. Otherwise the id is copied with its case: "/list/ml123" gives "listml123".
    const std::string_view id = at(0) == "list" ? s[1] : (s.size() >= 3 ? s[2] : "");
    if (!id.empty()) {
      return SiteAddress{AddressKind::play_list, "list" + std::string(id), 0};
    }
  }
  return std::nullopt;
}

std::optional<SiteAddress> space_site(const Parts& p) {
  const auto& s = p.segments;
  const auto at = [&](std::size_t i) { return i < s.size() ? lower(s[i]) : std::string(); };
  // Each form here starts with the number of the space, so a bare host or a word in its place
  // gives nothing.
  const auto mid = s.empty() ? std::nullopt : number_text(s[0]);
  if (!mid) {
    return std::nullopt;
  }
  // "/upload/video" is the same page as "/video".
  const std::size_t tab = at(1) == "upload" ? 2 : 1;
  // The tab must be the last segment: "/123/upload/video" has tab 2 and three segments and
  // matches, while "/123/video/x" does not.
  if (s.size() == 1 || (s.size() == tab + 1 && at(tab) == "video")) {
    return SiteAddress{AddressKind::space_videos, "space" + *mid, 0};
  }
  if (s.size() == tab + 1 && at(tab) == "audio") {
    return SiteAddress{AddressKind::space_audio, "space" + *mid + "au", 0};
  }
  if (at(1) == "favlist") {
    if (const auto fid = number_text(query_value(p, "fid"))) {
      return SiteAddress{AddressKind::favourites, "fav" + *fid, 0};
    }
  }
  if (at(1) == "channel" && (at(2) == "seriesdetail" || at(2) == "collectiondetail")) {
    if (const auto sid = number_text(query_value(p, "sid"))) {
      return at(2) == "seriesdetail" ? SiteAddress{AddressKind::series, "series" + *sid, 0}
                                     : SiteAddress{AddressKind::collection, "season" + *sid, 0};
    }
  }
  if (at(1) == "lists" && s.size() >= 3) {
    if (const auto sid = number_text(s[2])) {
      // A type other than "series", a missing one included, makes the list a collection.
      return lower(query_value(p, "type")) == "series"
                 ? SiteAddress{AddressKind::series, "series" + *sid, 0}
                 : SiteAddress{AddressKind::collection, "season" + *sid, 0};
    }
  }
  return std::nullopt;
}

// Any other address is its own key, with what does not change the page (the scheme's and the
// host's letter case, the fragment) left out.
SiteAddress other(const Parts& p) {
  // The rest is empty or still begins with its "/" or "?", so it joins the authority without a
  // separator.
  return {AddressKind::other, p.scheme + "://" + p.authority + std::string(p.rest), 0};
}

} // namespace

SiteAddress site_address(std::string_view address) {
  const auto parts = take_apart(address);
  if (!parts) {
    return {AddressKind::other, std::string(address), 0};
  }
  const std::string& host = parts->host;
  std::optional<SiteAddress> known;
  if (host == "bilibili.com" || host == "www.bilibili.com" || host == "m.bilibili.com") {
    known = main_site(*parts);
  } else if (host == "space.bilibili.com") {
    known = space_site(*parts);
  } else if (host == "b23.tv" && parts->segments.size() == 1) {
    // The short code is case-sensitive: it is kept as written.
    known = SiteAddress{AddressKind::short_link, "b23/" + std::string(parts->segments[0]), 0};
  }
  return known ? *known : other(*parts);
}

// Kinds not named here count as possible lists, so a new kind of single item has to be added to
// the false cases.
bool kind_can_be_list(AddressKind kind) {
  switch (kind) {
  case AddressKind::episode:
  case AddressKind::course_episode:
  case AddressKind::audio:
    return false;
  default:
    return true;
  }
}

} // namespace tolvane::download
