#!/bin/sh
# Writes the player's skin into player/Resources (or the folder given): plain pictures drawn by
# ffmpeg and small style sheets, under every name the widgets load. The files are checked in; run
# this again only to change the look.
# usage: tools/make_skin.sh [OUT_DIR]
set -eu
out=${1:-$(dirname "$0")/../player/Resources}
mkdir -p "$out/QSlider"

# picture NAME WIDTH HEIGHT COLOUR [FILTER]: one PNG filled with COLOUR, then FILTER.
picture() {
    filter="color=c=$4:s=$2x$3"
    [ $# -ge 5 ] && filter="$filter,$5"
    ffmpeg -v error -y -f lavfi -i "$filter" -frames:v 1 -pix_fmt rgb24 "$out/$1.png"
}

# states NAME WIDTH HEIGHT MARK: the three states of a control in a frame; the mark's colour tells
# them apart.
states() {
    frame="drawbox=x=0:y=0:w=iw:h=ih:t=1:c=0x8c8c8c"
    picture "$1_normal" "$2" "$3" 0x3a3a3a "$frame,$4:c=0xc8c8c8"
    picture "$1_pressed" "$2" "$3" 0x202020 "$frame,$4:c=0x4fa3e0"
    picture "$1_hover" "$2" "$3" 0x505050 "$frame,$4:c=0xffffff"
}

# button NAME WIDTH HEIGHT: the mark fills the middle.
button() { states "$1" "$2" "$3" "drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:t=fill"; }

button BWD_btn 32 32
button FWD_btn 32 32
button Play_btn 40 40
button Pause_btn 40 40
for style in Selected United; do
    button "${style}_rewind_left" 16 24
    button "${style}_rewind_right" 16 24
done
button holeBWD_btn 16 16
button holeFWD_btn 16 16
button QSlider/noSound 16 16
button QSlider/maxSound 16 16
button shot 32 32
button print 32 32
button Setting_btn 40 40
button Browser_btn 40 40
button Calendar_btn 24 24
button Setting_export_btn 16 16
# The time input panels' calendar button.
button Calendar 20 20
# The controls' page buttons (time line page, export page).
button Select_TimeLine 30 30
button Select_Export 30 30

# combobox NAME WIDTH HEIGHT: the box's field carries text, so the mark is a small drop-down mark in
# the right margin the text leaves free, not in the middle.
combobox() { states "$1" "$2" "$3" "drawbox=x=iw-12:y=ih/2-2:w=6:h=4:t=fill"; }
combobox Combobox 185 30

# grid NAME COLOUR EDGE: a 3 x 3 grid of 2-pixel corners and edges around a 4 x 4 middle.
grid() {
    for row in top center bottom; do
        for column in left center right; do
            w=2; h=2
            [ "$column" = center ] && w=4
            [ "$row" = center ] && h=4
            if [ "$row$column" = centercenter ]; then c=$2; else c=$3; fi
            picture "$1_${row}_${column}" $w $h "$c"
        done
    done
}
# The date and time fields' background, plain and focused.
grid TextArea 0xf0f0f0 0x8c8c8c
grid TextArea_Focused 0xffffff 0x4fa3e0
# The arrow that marks the active time input panel, pointing at the fields.
for side in Left Right; do
    picture "Arrow_${side}_Normal" 10 20 0x2e2e2e "drawbox=x=3:y=6:w=4:h=8:t=fill:c=0x6e6e6e"
    picture "Arrow_${side}_Active" 10 20 0x2e2e2e "drawbox=x=3:y=6:w=4:h=8:t=fill:c=0x4fa3e0"
done

picture QSlider/soundVolumeBar 80 8 0x5a5a5a
picture Selected_VideoTimeLineBack 8 56 0x2e2e2e "drawbox=x=0:y=0:w=iw:h=ih/2:t=fill:c=0x363636"
picture Selected_VideoTimeLineBack_Panel_Delimiter 1920 2 0x6e6e6e
picture Back_main 64 64 0x101418
picture Watermark 64 32 0x000000 "drawbox=x=4:y=4:w=56:h=24:t=2:c=0x4fa3e0"
for size in 16 32 48; do
    picture "${size}x${size}" $size $size 0x1d5f8c "drawbox=x=iw/4:y=iw/4:w=iw/2:h=iw/2:t=fill:c=0xffffff"
done

cat > "$out/QSlider/QAudioSlider.css" <<'CSS'
QSlider::groove:horizontal { height: 4px; background: #5a5a5a; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #4fa3e0; border-radius: 2px; }
QSlider::handle:horizontal { width: 8px; margin: -4px 0; background: #c8c8c8; border-radius: 4px; }
CSS
cat > "$out/SettingPanel.css" <<'CSS'
QWidget { background: #2b2b2b; color: #e0e0e0; font-family: Verdana; font-size: 9pt; }
QLineEdit, QComboBox { background: #1e1e1e; border: 1px solid #5a5a5a; padding: 2px; }
QPushButton#applySettingButton, QPushButton#cancelSettingButton { background: #3a3a3a; border: 1px solid #8c8c8c; padding: 4px 12px; }
QWidget#navigationBottomPanel { background: #232323; }
CSS
cat > "$out/ExportControlPanel.css" <<'CSS'
QWidget#ExportControlPanel { background: #2b2b2b; }
QLabel#Header { color: #ffffff; font-family: Verdana; font-size: 10pt; font-weight: bold; }
QPushButton#AllTasks, QPushButton#CurrentTask, QPushButton#Cancel { background: #3a3a3a; color: #e0e0e0; border: 1px solid #8c8c8c; padding: 3px 10px; }
QFrame#ExportProgress { background: #1e1e1e; border: 1px solid #5a5a5a; }
QLabel#lblMessage { color: #c8c8c8; }
CSS
cat > "$out/SettingPanel_VideoSequence_List.css" <<'CSS'
QListWidget#lvVideoSequenceItem { background: #1e1e1e; color: #e0e0e0; border: none; }
QListWidget#lvVideoSequenceItem::item:selected { background: #4fa3e0; color: #ffffff; }
CSS
cat > "$out/SettingPanel_VideoSequence_Icon.css" <<'CSS'
QListWidget#lvVideoSequenceItem { background: #1e1e1e; color: #e0e0e0; border: none; }
QListWidget#lvVideoSequenceItem::item { margin: 4px; }
QListWidget#lvVideoSequenceItem::item:selected { background: #4fa3e0; color: #ffffff; }
CSS
cat > "$out/CameraSelector.qss" <<'CSS'
QComboBox#CameraComboBox { background: #1e1e1e; color: #e0e0e0; border: 1px solid #5a5a5a; padding: 2px 6px; font-family: Verdana; font-size: 9pt; }
QComboBox#CameraComboBox QAbstractItemView { background: #2b2b2b; color: #e0e0e0; selection-background-color: #4fa3e0; }
CSS
cat > "$out/VideoItem_ContextMenu.css" <<'CSS'
QMenu { background: #2b2b2b; color: #e0e0e0; border: 1px solid #5a5a5a; }
QMenu::item:selected { background: #4fa3e0; }
QMenu::item:disabled { color: #8c8c8c; }
CSS

# --- The archive time line, the play panel and the export roll box.
# translucent NAME WIDTH HEIGHT COLOUR@ALPHA [FILTER]: one PNG with an alpha channel.
translucent() {
    filter="color=c=$4:s=$2x$3,format=rgba"
    [ $# -ge 5 ] && filter="$filter,$5"
    ffmpeg -v error -y -f lavfi -i "$filter" -frames:v 1 -pix_fmt rgba "$out/$1.png"
}
# The played line: framed, its line 40 px high inside the 56 px background; the gap markers are as
# tall as the line's inner band, so the tick labels above the bar and the bounds below it show.
picture Selected_VideoTimeLineCenterMarker 2 40 0xe04f4f
picture Selected_Background_Left 6 40 0x505050
picture Selected_Background_Center 8 40 0x1e1e1e
picture Selected_Background_Right 6 40 0x505050
translucent Selected_Shadow_Left 6 40 0x000000@0.5
translucent Selected_Shadow_Right 6 40 0x000000@0.5
# The bottom line of all channels: no frame, the durations in its lower corners.
picture United_VideoTimeLineBack 8 56 0x262626 "drawbox=x=0:y=0:w=iw:h=ih/2:t=fill:c=0x2e2e2e"
picture United_VideoTimeLineBack_Panel_Delimiter 1920 2 0x6e6e6e
picture United_VideoTimeLineCenterMarker 2 56 0xe04f4f
for style in Selected United; do
    picture "${style}_archiveVideoTimeLine" 8 10 0x3f8f4f "drawbox=x=0:y=0:w=iw:h=2:t=fill:c=0x5fbf6f"
    picture "${style}_hole_sec" 4 36 0x6a6a6a
    picture "${style}_hole_min" 8 36 0x8a7a3a
    picture "${style}_hole_hour" 12 36 0x9a5a2a
    picture "${style}_hole_day" 16 36 0xaa3a3a
    picture "${style}_riska_small" 2 4 0x9a9a9a
    picture "${style}_riska_medium" 2 7 0xb4b4b4
    picture "${style}_riska_big" 2 12 0xe6e6e6
    translucent "${style}_select_bar_blue" 8 40 0x4fa3e0@0.45
done
picture speed_background 40 14 0x1d5f8c
# Roll box: three rows of 30 px; the shadow and the marker lie over the rows, so they let them show.
for row in top center bottom; do
    case $row in center) h=74 ;; *) h=8 ;; esac
    for column in left center right; do
        picture "RollBox_back_${row}_${column}" 8 $h 0x232323
        case $row in
            center) translucent "RollBox_shadow_${row}_${column}" 8 $h 0x000000@0.0 ;;
            *) translucent "RollBox_shadow_${row}_${column}" 8 $h 0x000000@0.6 ;;
        esac
    done
done
for part in left center right; do
    translucent "RollBox_marker_$part" 8 30 0x4fa3e0@0.25 "drawbox=x=0:y=0:w=iw:h=1:t=fill:c=0x4fa3e0@0.9,drawbox=x=0:y=29:w=iw:h=1:t=fill:c=0x4fa3e0@0.9"
done
picture RollBox_item_checked 14 14 0x2f9f4f "drawbox=x=3:y=3:w=8:h=8:t=fill:c=0xffffff"
translucent RollBox_item_progress 8 30 0x4fa3e0@0.35
button RollBox_delete_process 16 16
