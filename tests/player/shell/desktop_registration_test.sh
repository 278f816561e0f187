#!/bin/sh
# The player's registration as the desktop's own tools see it, under XDG folders of each case's
# own: the entries validate, record files ._01 to ._99 are of the record type and open with the
# player, a folder entry exists only beside a pinned folder opener, the program at an awkward path
# gets exactly its arguments, a second start changes nothing, and portable, read-only and damaged
# cases leave what is there alone.
# usage: desktop_registration_test.sh REGISTER_PROGRAM
# Exits 77 (skipped) after all other checks passed when no read-only folder can be made here.
set -eu
REGISTER=$1
W=$(mktemp -d "${TMPDIR:-/tmp}/desktop-XXXXXX")
trap 'rm -rf "$W"' EXIT
fail() { echo "FAIL [$case]: $*"; exit 1; }
export LC_ALL=C.UTF-8 TZ=UTC
unset XDG_CURRENT_DESKTOP DISPLAY WAYLAND_DISPLAY
export XDG_DATA_DIRS=/usr/local/share:/usr/share

# The update tools the registration finds on PATH: each run is recorded once it has finished.
mkdir "$W/bin"
for tool in update-mime-database update-desktop-database; do
    real=$(command -v "$tool") || { echo "FAIL: $tool is missing"; exit 1; }
    printf '#!/bin/sh\n"%s" "$@" >/dev/null 2>&1\nstatus=$?\necho "%s $*" >> "$TOOL_LOG"\nexit $status\n' \
        "$real" "$tool" > "$W/bin/$tool"
    chmod +x "$W/bin/$tool"
done
export PATH="$W/bin:$PATH"

# The program the entries start records its arguments; its folder holds a blank, $, %, " and \.
STUB_DIR="$W/odd a\$b%c\"d\\e"
mkdir "$STUB_DIR"
STUB="$STUB_DIR/Lumenview"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "$STUB_OUT.part"\nmv "$STUB_OUT.part" "$STUB_OUT"\n' > "$STUB"
chmod +x "$STUB"

new_case() {
    case=$1
    C="$W/$case"
    mkdir -p "$C/data" "$C/config" "$C/etc"
    export XDG_DATA_HOME="$C/data" XDG_CONFIG_HOME="$C/config" XDG_CONFIG_DIRS="$C/etc" TOOL_LOG="$C/tools.log"
    APPS="$C/data/applications"
}

register() { "$REGISTER" "$@" > "$C/out" 2> "$C/err" || { cat "$C/err"; fail "registration exited $?"; }; }

# Waits for both tools to have run (generously: the machine may be busy).
wait_tools() {
    n=0
    until grep -q "^update-mime-database " "$TOOL_LOG" 2>/dev/null &&
          grep -q "^update-desktop-database " "$TOOL_LOG" 2>/dev/null; do
        n=$((n + 1))
        [ $n -lt 1500 ] || fail "the update tools did not run"
        sleep 0.2
    done
}

snapshot() { find "$C/data" "$C/config" -printf '%p %T@ %s\n' | sort; }

record_file() { printf '\001\002\003\004' > "$C/$1"; }

# --- one start, then a second one
new_case record
register "$STUB"
wait_tools
[ "$(grep -c "^update-mime-database $C/data/mime\$" "$TOOL_LOG")" = 1 ] || fail "update-mime-database run: $(cat "$TOOL_LOG")"
[ "$(grep -c "^update-desktop-database $APPS\$" "$TOOL_LOG")" = 1 ] || fail "update-desktop-database run: $(cat "$TOOL_LOG")"
desktop-file-validate "$APPS/lumenview.desktop" || fail "lumenview.desktop does not validate"
[ ! -e "$APPS/lumenview-folder.desktop" ] || fail "folder entry written without a pinned folder opener"
! gio mime inode/directory 2>/dev/null | grep -q lumenview || fail "the player is offered for folders"
for name in x._01 x._07 x._42 x._99 x._00 x._100 x._1; do record_file "$name"; done
for name in x._01 x._42 x._99; do
    type=$(cd "$C" && XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$name")
    [ "$type" = application/x-lumenview-record ] || fail "$name is $type"
done
for name in x._00 x._100 x._1; do
    type=$(cd "$C" && XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$name")
    [ "$type" != application/x-lumenview-record ] || fail "$name is taken for a record file"
done
default=$(xdg-mime query default application/x-lumenview-record)
[ "$default" = lumenview.desktop ] || fail "default opener: $default"
(cd "$APPS" && STUB_OUT="$C/args" gio launch lumenview.desktop "$C/x._07") || fail "gio launch"
n=0
until [ -e "$C/args" ]; do
    n=$((n + 1)); [ $n -lt 1500 ] || fail "the program was not started"; sleep 0.2
done
printf '%s\n' --source "$C/x._07" > "$C/args.expected"
cmp -s "$C/args" "$C/args.expected" || fail "the program got: $(cat "$C/args")"

snapshot > "$C/before"
tools_before=$(cat "$TOOL_LOG")
register "$STUB"
sleep 3
snapshot > "$C/after"
diff -u "$C/before" "$C/after" || fail "a second start changed files"
[ "$(cat "$TOOL_LOG")" = "$tools_before" ] || fail "a second start ran a tool: $(cat "$TOOL_LOG")"

# --- a folder opener pinned by the user
new_case pinned
mkdir -p "$APPS"
printf '[Desktop Entry]\nType=Application\nName=Filer\nExec=/bin/true %%f\nMimeType=inode/directory;\n' > "$APPS/filer.desktop"
printf '# mine\n[Default Applications]\ninode/directory=filer.desktop\n' > "$C/config/mimeapps.list"
register "$STUB"
wait_tools
desktop-file-validate "$APPS/lumenview.desktop" || fail "lumenview.desktop does not validate"
desktop-file-validate "$APPS/lumenview-folder.desktop" || fail "lumenview-folder.desktop does not validate"
opener=$(xdg-mime query default inode/directory)
[ "$opener" = filer.desktop ] || fail "folder opener is now $opener"
gio mime inode/directory > "$C/gio" 2>&1 || fail "gio mime: $(cat "$C/gio")"
grep -q "^[[:space:]]*lumenview-folder.desktop\$" "$C/gio" || fail "folder entry not offered: $(cat "$C/gio")"
printf '# mine\n[Default Applications]\napplication/x-lumenview-record=lumenview.desktop\ninode/directory=filer.desktop\n' \
    > "$C/mimeapps.expected"
cmp -s "$C/config/mimeapps.list" "$C/mimeapps.expected" || fail "mimeapps.list: $(cat "$C/config/mimeapps.list")"

# --- portable: nothing on the machine
new_case portable
register --portable "$STUB"
sleep 1
[ -z "$(find "$C/data" "$C/config" -mindepth 1)" ] || fail "portable wrote: $(find "$C/data" "$C/config" -mindepth 1)"
[ ! -e "$TOOL_LOG" ] || fail "portable ran a tool"

# --- a damaged mimeapps.list stays as it is
new_case damaged
printf 'this is not a key file\n[Default Applications]\n' > "$C/config/mimeapps.list"
cp "$C/config/mimeapps.list" "$C/mimeapps.before"
register "$STUB"
cmp -s "$C/config/mimeapps.list" "$C/mimeapps.before" || fail "the damaged mimeapps.list was changed"
[ -f "$APPS/lumenview.desktop" ] || fail "no entry beside a damaged mimeapps.list"
wait_tools

# --- a read-only data folder: a warning, and the start goes on
new_case readonly
skipped=
if unshare -rm true 2>/dev/null; then
    unshare -rm sh -c 'mount --bind -o ro "$1" "$1" && exec "$2" "$3"' sh "$C/data" "$REGISTER" "$STUB" \
        > "$C/out" 2> "$C/err" || { cat "$C/err"; fail "registration exited $?"; }
elif [ "$(id -u)" != 0 ]; then
    chmod 0555 "$C/data"
    register "$STUB"
    chmod 0755 "$C/data"
else
    skipped=yes
fi
if [ -z "$skipped" ]; then
    grep -qx "Failed to integrate with Windows shell!" "$C/err" || fail "no warning: $(cat "$C/err")"
    [ -z "$(find "$C/data" "$C/config" -mindepth 1)" ] || fail "written: $(find "$C/data" "$C/config" -mindepth 1)"
fi

if [ -n "$skipped" ]; then
    echo "all cases passed; the read-only case needs unshare or a user other than root"
    exit 77
fi
echo "desktop registration: all cases passed"
