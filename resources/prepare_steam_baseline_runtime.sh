#!/bin/bash
# Builds the baseline Wine runtime from the runtime seed and the component archives and
# publishes it at $KELMAR_STEAM_BASELINE_ROOT.
#
# Inputs (environment, set by the application):
#   KELMAR_STEAM_BASELINE_ROOT                 where the runtime is published
#   KELMAR_STEAM_BASELINE_SEED_ROOT            the seed archive (.tar.xz or raw tar) holding
#                                              the runtime tree (wine/bin, wine/lib, ...)
#   KELMAR_GSTREAMER_COMPONENT_ARCHIVE         holds GStreamer.framework
#   KELMAR_DXMT_COMPONENT_ARCHIVE, KELMAR_DXVK_COMPONENT_ARCHIVE
#   KELMAR_STEAM_BASELINE_SCHEMA_VERSION, _SEED_SHA256, _PREPARE_SCRIPT_SHA256,
#   _GSTREAMER_SHA256, KELMAR_DXMT_VERSION, KELMAR_DXVK_VERSION
#                                              the fingerprint the manifest records
#   KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256  when set: the source digest of the Apple
#                                              graphics overlay to build in, recorded with
#   KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION its version (may be empty) as the
#                                              manifest's appleGraphics
#   KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT  the overlay folder (lib/external/D3DMetal.framework,
#                                              libd3dshared.dylib, lib/wine/...), laid over wine/lib
#   KELMAR_STEAM_BASELINE_DEFER_RUNTIME_COMMIT "1": leave the replaced runtime at
#                                              <root>.previous for the application
#   KELMAR_STEAM_BASELINE_REFRESH_RUNTIME      "1": an existing runtime may be replaced
#
# Output: progress lines "kelmar-progress:<step>:<total>:<message>", exit status 0 once the
# runtime is published, any other status (with a message on standard error) otherwise.
# Everything is built in <root>.tmp, so a failure never touches the runtime in use.
set -euo pipefail
umask 022

readonly TOTAL_STEPS=6

progress() {
  printf 'kelmar-progress:%d:%d:%s\n' "$1" "$TOTAL_STEPS" "$2"
}

fail() {
  local status="$1"
  shift
  printf 'prepare_steam_baseline_runtime: error: %s\n' "$*" >&2
  exit "$status"
}

require_variable() {
  local name="$1"
  [[ -n "${!name:-}" ]] || fail 2 "$name is not set"
}

require_file() {
  local name="$1"
  require_variable "$name"
  [[ -f "${!name}" ]] || fail 2 "$name names no file: ${!name}"
}

# JSON string literal of $1 (the values are digests, versions and paths).
json_string() {
  local text="$1"
  text="${text//\\/\\\\}"
  text="${text//\"/\\\"}"
  text="${text//$'\n'/\\n}"
  text="${text//$'\t'/\\t}"
  printf '"%s"' "$text"
}

# Whether the symbolic link $2 inside the tree $1 resolves inside that tree. The target
# is walked one name at a time from the link's folder, following every link met on the
# way, and ".." may never climb above the tree's top: then the link means the same
# wherever the tree is copied later. Absolute targets, and chains of more than 40
# links, are refused.
link_stays_inside() {
  local tree="$1" link="$2"
  local folder="${link#"$tree"/}" pending first candidate hops=0
  if [[ "$folder" == */* ]]; then folder="${folder%/*}"; else folder=""; fi
  pending="$(readlink -- "$link")" || return 1
  while [[ -n "$pending" ]]; do
    if [[ "$pending" == /* ]]; then return 1; fi
    first="${pending%%/*}"
    if [[ "$pending" == */* ]]; then pending="${pending#*/}"; else pending=""; fi
    case "$first" in
      "" | .) continue ;;
      ..)
        if [[ -z "$folder" ]]; then return 1; fi
        if [[ "$folder" == */* ]]; then folder="${folder%/*}"; else folder=""; fi
        continue
        ;;
    esac
    candidate="${folder:+$folder/}$first"
    if [[ -L "$tree/$candidate" ]]; then
      hops=$((hops + 1))
      if [[ $hops -gt 40 ]]; then return 1; fi
      first="$(readlink -- "$tree/$candidate")" || return 1
      if [[ -z "$first" ]]; then return 1; fi
      pending="$first${pending:+/$pending}"
    else
      folder="$candidate"
    fi
  done
  return 0
}

# bsdtar reads xz-compressed and raw tar archives (and zip) alike.
unpack() {
  local archive="$1" destination="$2"
  mkdir -p "$destination"
  local tool=bsdtar
  command -v bsdtar >/dev/null 2>&1 || tool=tar
  "$tool" -xf "$archive" -C "$destination" || fail 4 "cannot unpack $archive"
  # Nothing an archive holds may point outside what it unpacked.
  local link
  while IFS= read -r -d '' link; do
    link_stays_inside "$destination" "$link" || fail 4 "$archive holds a symbolic link that leaves it: $link"
  done < <(find "$destination" -type l -print0)
}

# Lays the tree $1 over the folder $2: folders are merged, every file and link of $1
# replaces what $2 holds under its name. Only files, folders and links that stay
# inside $1 are taken.
overlay_tree() {
  local source="$1" destination="$2" entry relative
  while IFS= read -r -d '' entry; do
    relative="${entry#"$source"/}"
    if [[ -L "$entry" ]]; then
      link_stays_inside "$source" "$entry" || fail 5 "the Apple graphics overlay holds a symbolic link that leaves it: $entry"
    elif [[ ! -d "$entry" && ! -f "$entry" ]]; then
      fail 5 "the Apple graphics overlay holds something that is neither file nor folder: $entry"
    fi
    if [[ -d "$entry" && ! -L "$entry" ]]; then
      if [[ -L "$destination/$relative" || ! -d "$destination/$relative" ]]; then
        rm -rf "$destination/$relative"
        mkdir -p "$destination/$relative" || fail 5 "cannot create $destination/$relative"
      fi
    else
      rm -rf "$destination/$relative"
      cp -pP "$entry" "$destination/$relative" || fail 5 "cannot copy $entry"
    fi
  done < <(find "$source" -mindepth 1 -print0)
}

# The single folder an archive wraps its content in, else the folder itself.
content_root() {
  local folder="$1" marker="$2"
  if [[ -e "$folder/$marker" ]]; then
    printf '%s' "$folder"
    return
  fi
  local entries=("$folder"/*)
  if [[ ${#entries[@]} -eq 1 && -d "${entries[0]}" && -e "${entries[0]}/$marker" ]]; then
    printf '%s' "${entries[0]}"
    return
  fi
  fail 5 "$marker not found in the unpacked archive"
}

progress 1 "Checking components"
require_variable KELMAR_STEAM_BASELINE_ROOT
require_file KELMAR_STEAM_BASELINE_SEED_ROOT
require_file KELMAR_GSTREAMER_COMPONENT_ARCHIVE
require_file KELMAR_DXMT_COMPONENT_ARCHIVE
require_file KELMAR_DXVK_COMPONENT_ARCHIVE
require_variable KELMAR_STEAM_BASELINE_SCHEMA_VERSION
require_variable KELMAR_STEAM_BASELINE_SEED_SHA256
require_variable KELMAR_DXMT_VERSION
require_variable KELMAR_DXVK_VERSION
[[ "$KELMAR_STEAM_BASELINE_SCHEMA_VERSION" =~ ^[0-9]+$ ]] ||
  fail 2 "KELMAR_STEAM_BASELINE_SCHEMA_VERSION is not a number: $KELMAR_STEAM_BASELINE_SCHEMA_VERSION"
apple_graphics="${KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256:-}"
if [[ -n "$apple_graphics" ]]; then
  require_variable KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT
  apple_graphics_root="${KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT%/}"
  for part in lib/external/D3DMetal.framework/D3DMetal lib/external/libd3dshared.dylib; do
    [[ -f "$apple_graphics_root/$part" ]] || fail 2 "the Apple graphics overlay at $apple_graphics_root holds no $part"
  done
fi

root="${KELMAR_STEAM_BASELINE_ROOT%/}"
staging="$root.tmp"
previous="$root.previous"
work="$staging.work"

if [[ -e "$root" && "${KELMAR_STEAM_BASELINE_REFRESH_RUNTIME:-0}" != "1" ]]; then
  fail 3 "a runtime already exists at $root and no refresh was asked for"
fi
if [[ -e "$previous" ]]; then
  fail 3 "an earlier publish is still open ($previous exists)"
fi

published=0
cleanup() {
  rm -rf "$work"
  if [[ $published -eq 0 ]]; then rm -rf "$staging"; fi
}
trap cleanup EXIT

rm -rf "$staging" "$work"
mkdir -p "$(dirname "$root")" "$staging" "$work"

progress 2 "Installing Steam runtime"
unpack "$KELMAR_STEAM_BASELINE_SEED_ROOT" "$work/seed"
seed="$(content_root "$work/seed" wine/bin/wine)"
cp -a "$seed"/. "$staging"/
rm -f "$staging/manifest.json"

progress 3 "Building Steam runtime"
unpack "$KELMAR_GSTREAMER_COMPONENT_ARCHIVE" "$work/gstreamer"
gstreamer="$(content_root "$work/gstreamer" GStreamer.framework)"
rm -rf "$staging/wine/lib/GStreamer.framework"
mkdir -p "$staging/wine/lib"
cp -a "$gstreamer/GStreamer.framework" "$staging/wine/lib/GStreamer.framework"

if [[ -n "$apple_graphics" ]]; then
  overlay_tree "$apple_graphics_root/lib" "$staging/wine/lib"
fi

progress 4 "Building Steam runtime"
for component in dxmt dxvk; do
  case "$component" in
    dxmt) archive="$KELMAR_DXMT_COMPONENT_ARCHIVE" version="$KELMAR_DXMT_VERSION" ;;
    dxvk) archive="$KELMAR_DXVK_COMPONENT_ARCHIVE" version="$KELMAR_DXVK_VERSION" ;;
  esac
  [[ "$version" =~ ^[A-Za-z0-9._+-]+$ ]] || fail 2 "unusable $component version: $version"
  unpack "$archive" "$staging/prepared-components/$component/$version"
done

progress 5 "Preparing runtime"
wine_root="$staging/wine"
[[ -x "$wine_root/bin/wine" && ! -d "$wine_root/bin/wine" ]] || fail 5 "the seed holds no executable wine/bin/wine"
[[ -f "$wine_root/lib/external/D3DMetal.framework/D3DMetal" ]] || fail 5 "the seed holds no D3DMetal library"
[[ -f "$wine_root/lib/GStreamer.framework/Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner" ]] ||
  fail 5 "the media component holds no plug-in scanner"
routing=false
if grep -qF 'kelmar-graphics-routes-protocol-1:' "$wine_root/lib/wine/x86_64-unix/ntdll.so" 2>/dev/null; then
  routing=true
fi

{
  printf '{\n'
  printf '  "id" : "steam-baseline",\n'
  printf '  "source" : "prepare_steam_baseline_runtime.sh",\n'
  if [[ -n "$apple_graphics" ]]; then
    printf '  "appleGraphics" : {\n'
    if [[ -n "${KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION:-}" ]]; then
      printf '    "version" : %s,\n' "$(json_string "$KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION")"
    fi
    printf '    "sourceFingerprintSHA256" : %s\n' "$(json_string "$apple_graphics")"
    printf '  },\n'
  fi
  printf '  "createdAt" : %s,\n' "$(json_string "$(date -u +%Y-%m-%dT%H:%M:%SZ)")"
  printf '  "runtimeSchemaVersion" : %d,\n' "$((10#$KELMAR_STEAM_BASELINE_SCHEMA_VERSION))"
  printf '  "preparedFromSeedSHA256" : %s,\n' "$(json_string "$KELMAR_STEAM_BASELINE_SEED_SHA256")"
  if [[ -n "${KELMAR_STEAM_BASELINE_PREPARE_SCRIPT_SHA256:-}" ]]; then
    printf '  "prepareScriptSHA256" : %s,\n' "$(json_string "$KELMAR_STEAM_BASELINE_PREPARE_SCRIPT_SHA256")"
  fi
  if [[ -n "${KELMAR_STEAM_BASELINE_GSTREAMER_SHA256:-}" ]]; then
    printf '  "gstreamerArchiveSHA256" : %s,\n' "$(json_string "$KELMAR_STEAM_BASELINE_GSTREAMER_SHA256")"
  fi
  printf '  "dxmtVersion" : %s,\n' "$(json_string "$KELMAR_DXMT_VERSION")"
  printf '  "dxvkVersion" : %s,\n' "$(json_string "$KELMAR_DXVK_VERSION")"
  printf '  "graphicsBackendRouting" : %s\n' "$routing"
  printf '}\n'
} > "$staging/manifest.json.partial"
mv "$staging/manifest.json.partial" "$staging/manifest.json"

progress 6 "Copying local components"
if [[ -e "$root" ]]; then
  mv "$root" "$previous" || fail 6 "cannot move the current runtime aside"
fi
if ! mv "$staging" "$root"; then
  [[ -e "$previous" ]] && mv "$previous" "$root"
  fail 6 "cannot publish the runtime at $root"
fi
published=1
if [[ "${KELMAR_STEAM_BASELINE_DEFER_RUNTIME_COMMIT:-0}" != "1" ]]; then
  rm -rf "$previous"
fi
printf 'prepare_steam_baseline_runtime: published %s\n' "$root"
