# bash completion for corvale-fwupdate. The options and commands come from the program's
# own --help, so the completion follows the build it completes.

# Prints "command NAME", "flag OPTION" or "value OPTION KIND" (an option that takes a value
# of KIND, such as FILE), one a line, from the help of the program or of one of its commands.
_corvale_fwupdate_words()
{
    "$@" --help 2>/dev/null | awk '
        /^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
        section == "Subcommands:" && /^  [a-z]/ { print "command " $1; next }
        /^ +-/ {
            spec = $0
            sub(/^ +/, "", spec)
            sub(/  .*/, "", spec)
            kind = (index(spec, " ") > 0) ? "value" : "flag"
            split(spec, parts, " ")
            n = split(parts[1], names, ",")
            for (i = 1; i <= n; i++) print kind " " names[i] (kind == "value" ? " " parts[2] : "")
        }'
}

_corvale_fwupdate()
{
    local cur prev words cword
    _init_completion || return

    local program=${words[0]}
    local top command="" i
    top=$(_corvale_fwupdate_words "$program")
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                # A word after an option that takes a value is that value, not a command.
                if ((i > 1)) && grep -q "^value ${words[i - 1]} " <<<"$top"; then continue; fi
                if grep -qx "command ${words[i]}" <<<"$top"; then command=${words[i]}; break; fi
                ;;
        esac
    done

    local known=$top
    [[ -n $command ]] && known+=$'\n'$(_corvale_fwupdate_words "$program" "$command")

    local value
    value=$(awk -v option="$prev" '$1 == "value" && $2 == option { print $3; exit }' <<<"$known")
    if [[ -n $value ]]; then
        # Only file names can be guessed; a number or a serial number is the user's to type.
        [[ $value == FILE || $value == TEXT ]] && _filedir
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(awk '$1 != "command" { print $2 }' <<<"$known" | sort -u)" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$(awk '$1 == "command" { print $2 }' <<<"$top")" -- "$cur"))
    elif [[ $command == inspect ]]; then
        _filedir
    fi
} &&
    complete -F _corvale_fwupdate corvale-fwupdate
