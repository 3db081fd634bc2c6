# The machine's own APT sources, for the scripts that need an entry on the same mirror (setup:
# bookworm-backports; test-windows: the release's source packages). Sourced, not run. Sets
# source_list and source_parts to where APT reads its sources (normally /etc/apt/sources.list and
# /etc/apt/sources.list.d/), as APT_CONFIG says.

source_list=/etc/apt/sources.list
source_parts=/etc/apt/sources.list.d/
if command -v apt-config >/dev/null 2>&1; then
  eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
fi

# The source files in the order APT reads them, without the one named $1 (an entry of our own).
source_files() {
  local f own=${1:-}
  if [ -f "$source_list" ]; then
    echo "$source_list"
  fi
  for f in "${source_parts%/}"/*.list "${source_parts%/}"/*.sources; do
    if [ -f "$f" ] && [ "$f" != "$own" ]; then
      echo "$f"
    fi
  done | LC_ALL=C sort
}

# entry_for_suite FILE WANT MAKE TYPES PURPOSE
# Reads one source file, deb822 (.sources) or one-line (.list). When an enabled "deb" entry in it
# serves suite WANT from a mirror (not a CD), prints an entry in deb822 form of TYPES ("deb" or
# "deb-src") for suite MAKE with component main on the same URIs, with the same Signed-By and
# Architectures, headed by the comment PURPOSE, and succeeds.
entry_for_suite() {
  local file=$1 want=$2 make=$3 types=$4 purpose=$5 format=oneline
  case "$file" in *.sources) format=deb822 ;; esac
  awk -v format="$format" -v want="$want" -v make="$make" -v origin="$file" -v types="$types" \
    -v purpose="$purpose" '
    # Splits at white space as APT does: not inside [...] ("cdrom:[Debian GNU/Linux 12]/", the
    # options of a one-line entry) nor inside double quotes.
    function words(text, w,   n, i, c, cur, depth, quoted) {
      split("", w)
      n = 0; cur = ""; depth = 0; quoted = 0
      for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\"") quoted = !quoted
        else if (!quoted && c == "[") depth++
        else if (!quoted && c == "]" && depth > 0) depth--
        if (!quoted && depth == 0 && (c == " " || c == "\t" || c == "\n")) {
          if (cur != "") w[++n] = cur
          cur = ""
        } else {
          cur = cur c
        }
      }
      if (cur != "") w[++n] = cur
      return n
    }
    function has_word(list, word,   n, i, w) {
      n = words(list, w)
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function mirrors(list,   n, i, w, out) {
      out = ""
      n = words(list, w)
      for (i = 1; i <= n; i++)
        if (w[i] !~ /^cdrom:/) out = out (out == "" ? "" : " ") w[i]
      return out
    }
    function emit(uris, signed, arches) {
      print "# " purpose
      print "# The mirror is the one of the " want " entry in " origin "."
      print "Types: " types
      print "URIs: " uris
      print "Suites: " make
      print "Components: main"
      if (arches != "") print "Architectures: " arches
      if (signed != "") print "Signed-By:" (signed ~ /^\n/ ? "" : " ") signed
      found = 1
      exit
    }
    function stanza_end(   uris) {
      if (seen && tolower(field["enabled"]) !~ /^(no|false|off|without|disable)$/ &&
          has_word(field["types"], "deb") &&
          has_word(field["suites"], want)) {
        uris = mirrors(field["uris"])
        if (uris != "") emit(uris, field["signed-by"], field["architectures"])
      }
      split("", field)
      seen = 0
      name = ""
    }
    format == "deb822" {
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]*$/) { stanza_end(); next }
      if ($0 ~ /^[ \t]/) {            # continuation line (an embedded key keeps its lines)
        if (name != "") field[name] = field[name] "\n" $0
        next
      }
      colon = index($0, ":")
      if (colon == 0) next
      name = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      sub(/^[ \t]+/, "", value)
      sub(/[ \t]+$/, "", value)
      field[name] = value
      seen = 1
      next
    }
    format == "oneline" {
      line = $0
      sub(/^[ \t]*#.*/, "", line)
      sub(/[ \t]#.*/, "", line)
      n = words(line, w)
      if (w[1] != "deb") next
      i = 2
      signed = ""; arches = ""
      if (substr(w[i], 1, 1) == "[") {     # options: [arch=amd64 signed-by=/path ...]
        options = w[i++]
        gsub(/[][]/, " ", options)
        m = split(options, o, /[ \t]+/)
        for (k = 1; k <= m; k++) {
          if (o[k] ~ /^signed-by=/) signed = substr(o[k], 11)
          if (o[k] ~ /^arch=/) { arches = substr(o[k], 6); gsub(/,/, " ", arches) }
        }
      }
      uri = w[i]; suite = w[i + 1]
      if (suite == want && uri !~ /^cdrom:/ && uri != "") emit(uri, signed, arches)
    }
    END {
      if (format == "deb822" && !found) stanza_end()
      exit found ? 0 : 1
    }
  ' "$file"
}
