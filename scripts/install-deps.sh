#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent:
# does nothing when everything is already there. Pass --windows to add the
# cross compiler and wine for the Windows build, --fuzz to add clang and its
# libFuzzer runtime for the fuzz preset, --measure for the measuring
# instruments of scripts/measure_song.py (sox and the speech recognizer).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev libtomlplusplus-dev libsndfile1-dev
          libebur128-dev libasound2-dev lv2-dev liblilv-dev lilv-utils pulseaudio pulseaudio-utils libasound2-plugins python3)
for option in "$@"; do
    case "$option" in
    --windows) packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;; # libclang-rt-dev: the runtime matching Debian's clang
    --measure) packages+=(sox pocketsphinx pocketsphinx-en-us) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
