# Sourced by the run scripts. discard_typeahead throws away what was typed
# on the terminal before now (keys pressed while a build ran), so the door
# started next does not take them as the caller's first key. It reads what
# is pending, a key at a time with a short time-out; bash's read -n puts the
# terminal out of line mode for it, so keys not yet ended by Enter go too.
# Nothing happens when standard input is not a terminal.
discard_typeahead() {
    [ -t 0 ] || return 0
    local key
    while IFS= read -r -s -n 1 -t 0.05 key; do :; done
    return 0
}
