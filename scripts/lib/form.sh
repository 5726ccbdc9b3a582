# SPDX-License-Identifier: GPL-2.0-or-later
# The wizard's main window as the scripts click on it. Source it; the points come from
# grabreel/resources/CaptureForm.ui, so they follow the form:
#   control_point NAME   "X Y", the middle of a control of a step in the client area (each step's box
#                        shows at 8, 8)
#   next_point HEIGHT    "X Y", the middle of NextBtn in a client area this high (it sits 8 pixels above
#                        the bottom edge)
#   step_height BOX      the main window's client height while the step box BOX shows (the program's
#                        layout: help box 16 below the box, buttons 5 below it, 8 below the buttons)

form_ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/grabreel/resources/CaptureForm.ui"

# "x y width height" of a control, as the form gives it (the geometry follows the name).
form_geometry() {
  awk -v name="$1" '
    index($0, "name=\"" name "\"") { found = 1 }
    found && /<rect>/ { gsub(/<[^>]*>/, " "); print $1, $2, $3, $4; exit }
  ' "$form_ui"
}

control_point() {
  local x y width height
  read -r x y width height < <(form_geometry "$1")
  [ -n "$height" ] || { echo "no control $1 in $form_ui" >&2; return 1; }
  echo "$((8 + x + width / 2)) $((8 + y + height / 2))"
}

next_point() {
  local x y width height
  read -r x y width height < <(form_geometry NextBtn)
  echo "$((x + width / 2)) $(($1 - 8 - height / 2))"
}

step_height() {
  local box help button ignored
  read -r ignored ignored ignored box < <(form_geometry "$1")
  read -r ignored ignored ignored help < <(form_geometry HelpGBox)
  read -r ignored ignored ignored button < <(form_geometry StartBtn)
  echo $((box + 16 + help + 5 + button + 8))
}

# Client heights of the main window at each step (the follow-mouse size box keeps the first one's).
STEP1_HEIGHT=$(step_height GroupBox1)
WINDOW_BOX_HEIGHT=$(step_height GroupBox2_1)
OUTPUT_FILE_HEIGHT=$(step_height GroupBox3)
COMPRESSOR_HEIGHT=$(step_height GroupBox4)
ENDING_HEIGHT=$(step_height GroupBox5)
readonly STEP1_HEIGHT WINDOW_BOX_HEIGHT OUTPUT_FILE_HEIGHT COMPRESSOR_HEIGHT ENDING_HEIGHT
