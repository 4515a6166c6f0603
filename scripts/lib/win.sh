# Shared by the Windows scripts (scripts/win-app, scripts/release): packages from the Debian
# archive, Debian source packages, the DLLs a Windows program needs, and Wine in a virtual
# display. Sourced, not run; expects $out (the build-win folder) to be set.

win_sudo=""
[ "$(id -u)" -ne 0 ] && win_sudo="sudo"
win_updated=0

win_apt_update() {
  [ "$win_updated" -eq 1 ] && return 0
  $win_sudo apt-get update -qq
  win_updated=1
}

win_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# win_install PACKAGE...: installs the ones missing (apt-get update once, only then).
win_install() {
  local missing=() p
  for p in "$@"; do win_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "  installing ${missing[*]}"
  win_apt_update
  $win_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >"$out/apt.log" 2>&1 || { tail -20 "$out/apt.log"; return 1; }
}

win_orig() { ls "$out/deps/src/$1"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1; }

# win_fetch_source PACKAGE: the upstream tarball of a Debian source package into deps/src.
win_fetch_source() {
  [ -n "$(win_orig "$1")" ] && return 0
  mkdir -p "$out/deps/src"
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $win_sudo tee /etc/apt/sources.list.d/belnox-deb-src.sources >/dev/null
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $win_sudo tee /etc/apt/sources.list.d/belnox-deb-src.list >/dev/null
    fi
    win_updated=0
  fi
  win_apt_update
  # Only the upstream tarball is used; a missing Debian patch file does not matter.
  (cd "$out/deps/src" && apt-get source --download-only -qq "$1" >/dev/null 2>&1) || true
  [ -n "$(win_orig "$1")" ]
}

# win_dll_deps FILE FOLDER...: the DLLs FILE needs, found in the FOLDERs, and theirs in
# turn (as a deploy tool does: from the import tables). System DLLs are not in the folders
# and are left out. One path per line.
win_dll_deps() {
  local file=$1
  shift
  local -A seen=()
  local queue=("$file") f dll dir
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
      [ -n "${seen[${dll,,}]:-}" ] && continue
      for dir in "$@"; do
        if [ -f "$dir/$dll" ]; then
          seen[${dll,,}]=1
          echo "$dir/$dll"
          queue+=("$dir/$dll")
          break
        fi
      done
    done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
  done
}

# The folders holding the DLLs a program of ours may import: Qt's and MinGW's runtime.
win_dll_folders() {
  local qt=$1
  echo "$qt/bin"
  dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)"
  dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libgcc_s_seh-1.dll)"
  echo /usr/x86_64-w64-mingw32/lib
}

# win_deploy EXE_FOLDER QT_PREFIX EXE...: puts beside the executables the DLLs they import
# and the Qt plugins the window loads (platforms/qwindows.dll, the styles, the .ico reader).
win_deploy() {
  local to=$1 qt=$2
  shift 2
  local folders=() exe dll p
  mapfile -t folders < <(win_dll_folders "$qt")
  mkdir -p "$to/platforms" "$to/styles" "$to/imageformats"
  cp -u "$qt/plugins/platforms/qwindows.dll" "$to/platforms/"
  for p in "$qt"/plugins/styles/*.dll; do [ -f "$p" ] && cp -u "$p" "$to/styles/"; done
  # The window's icon is an .ico file.
  cp -u "$qt/plugins/imageformats/qico.dll" "$to/imageformats/"
  for exe in "$@" "$to/platforms/qwindows.dll" "$to"/styles/*.dll "$to/imageformats/qico.dll"; do
    [ -f "$exe" ] || continue
    while read -r dll; do cp -u "$dll" "$to/"; done < <(win_dll_deps "$exe" "${folders[@]}")
  done
}

# win_start_display: Xvfb on a free display and a Wine prefix ($WINEPREFIX, made when
# missing); both are stopped when the script exits.
win_start_display() {
  export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
  win_wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
  local display=90
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "${WIN_SCREEN:-1366x768x24}" -nolisten tcp >/dev/null 2>&1 &
  win_xvfb=$!
  trap 'kill "$win_xvfb" 2>/dev/null || true; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  export DISPLAY=":$display"
  sleep 1
  [ -f "$WINEPREFIX/system.reg" ] || "$win_wine64" wineboot -u >/dev/null 2>&1 || true
}

# win_linux_belnox: the Linux belnox (the simulator is the Linux program), built when missing;
# prints its path.
win_linux_belnox() {
  local belnox=$root/build/src/cli/belnox
  if [ ! -x "$belnox" ]; then
    echo "■ the Linux belnox (for its simulator)" >&2
    scripts/setup >/dev/null
    cmake -S . -B build -G Ninja >/dev/null
    nice cmake --build build -j "${BELNOX_JOBS:-$(nproc)}" --target belnox >/dev/null
  fi
  echo "$belnox"
}

# win_sim_info FILE KEY: one value of the simulator's --info file.
win_sim_info() {
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$1" "$2"
}
