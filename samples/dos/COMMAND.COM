#!/bin/sh
# The sample board's command processor: what the door's DOS shell starts.
#
#   COMMAND.COM [options] /C LINE   runs LINE with the sysop's shell and ends
#                                   with its exit status
#   COMMAND.COM [options]           the sysop's shell, interactive, with the
#                                   DOS PROMPT turned into its prompt
#
# The sysop's shell is $SHELL, else /bin/sh. Options other than /C (such as
# /E:1024 or /P) mean nothing here and are skipped. The command tail is taken
# unsplit from MORVAK_COMMAND_TAIL when the door's DOS hands it over, else
# from the arguments.
#
# PROMPT codes (letter case ignored; default $P$G): $P the current directory,
# $G >, $L <, $B |, $Q =, $$ $, $_ a line break, $T the time, $D the date,
# $E escape, $H a backspace, $N the drive (C). Other codes are dropped, as
# DOS drops them.

tail=${MORVAK_COMMAND_TAIL-"$*"}
shell=${SHELL:-/bin/sh}

# ---- /C LINE --------------------------------------------------------------
rest=$tail
while :; do
    rest=${rest#"${rest%%[! 	]*}"}          # blanks and tabs before the next word
    case $rest in
        [/-][cC]|[/-][cC][\ \	]*)
            line=${rest#??}
            line=${line#"${line%%[! 	]*}"}
            exec "$shell" -c "$line"
            ;;
        [/-]*)
            word=${rest%%[ 	]*}
            rest=${rest#"$word"}
            ;;
        *) break ;;
    esac
done

# ---- PROMPT into the shell's prompt ----------------------------------------
# $1 the shell's kind (bash, zsh, sh); prints the prompt text.
convert_prompt() {
    text=${PROMPT-'$P$G'}
    out=
    while [ -n "$text" ]; do
        c=${text%"${text#?}"}
        text=${text#?}
        if [ "$c" != '$' ]; then
            case $1 in
                bash) [ "$c" = '\' ] && c='\\' ;;
                zsh) [ "$c" = '%' ] && c='%%' ;;
            esac
            out=$out$c
            continue
        fi
        code=${text%"${text#?}"}
        text=${text#?}
        case $1:$code in
            bash:[pP]) out=$out'\w' ;;
            zsh:[pP]) out=$out'%~' ;;
            *:[pP]) out=$out'${PWD}' ;;
            bash:[tT]) out=$out'\t' ;;
            zsh:[tT]) out=$out'%D{%H:%M:%S}' ;;
            *:[tT]) out=$out$(date +%H:%M:%S) ;;
            bash:[dD]) out=$out'\D{%a %m-%d-%Y}' ;;
            zsh:[dD]) out=$out'%D{%a %m-%d-%Y}' ;;
            *:[dD]) out=$out$(date '+%a %m-%d-%Y') ;;
            bash:\$) out=$out'\044' ;;
            *:\$) out=$out'$' ;;
            *:[gG]) out=$out'>' ;;
            *:[lL]) out=$out'<' ;;
            *:[bB]) out=$out'|' ;;
            *:[qQ]) out=$out'=' ;;
            *:_) out=$out'
' ;;
            *:[eE]) out=$out$(printf '\033') ;;
            *:[hH]) out=$out$(printf '\b') ;;
            *:[nN]) out=${out}C ;;
        esac
    done
    printf '%s' "$out"
}

case ${shell##*/} in
    bash)
        # The sysop's own start-up file first, then the prompt; the file
        # removes itself once read.
        rc=$(mktemp "${TMPDIR:-/tmp}/command-com.XXXXXX") || exit 1
        {
            echo '[ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"'
            printf "PS1='%s'\n" "$(convert_prompt bash | sed "s/'/'\\\\''/g")"
            printf "rm -f '%s'\n" "$rc"
        } >"$rc"
        exec "$shell" --rcfile "$rc" -i
        ;;
    zsh)
        PROMPT=$(convert_prompt zsh) PS1=$(convert_prompt zsh) exec "$shell" -i
        ;;
    *)
        PS1=$(convert_prompt sh)
        export PS1
        exec "$shell" -i
        ;;
esac
