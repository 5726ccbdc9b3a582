# SPDX-License-Identifier: GPL-2.0-or-later
# The wizard's main window as the scripts click on it. Source it; the points come from
# grabreel/resources/CaptureForm.ui, so they follow the form:
#   control_point NAME   "X Y", the middle of a control of a step in the client area (each step's box
#                        shows at 8, 8)
#   next_point HEIGHT    "X Y", the middle of NextBtn in a client area this high (it sits 8 pixels above
#                        the bottom edge)

# Client heights of the main window at each step (the follow-mouse size box keeps the first one's).
readonly STEP1_HEIGHT=289 WINDOW_BOX_HEIGHT=360 OUTPUT_FILE_HEIGHT=216 COMPRESSOR_HEIGHT=224 ENDING_HEIGHT=280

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
