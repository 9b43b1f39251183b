# bash completion for tessivane-cli. Format names come from `tessivane-cli formats --json`, the
# settings lists and their items from `tessivane-cli options -f FORMAT --json`, and each command's
# options from its --help, so the completion follows the program it completes.

# The output format names, one a line.
_tessivane_cli_formats() {
  "$1" formats --json 2>/dev/null | sed -n 's/^ *{"name": "\([^"]*\)".*/\1/p'
}

# COMBO=ITEM for every item of every settings list of format $2, one a line.
_tessivane_cli_choices() {
  local line caption items
  while IFS= read -r line; do
    [[ $line =~ ^\ *\"([^\"]+)\":\ \{\"items\":\ \[(.*)\],\ \"selected\" ]] || continue
    caption=${BASH_REMATCH[1]}
    items=${BASH_REMATCH[2]}
    while [[ $items =~ ^\"([^\"]*)\"(,\ )?(.*)$ ]]; do
      printf '%s=%s\n' "$caption" "${BASH_REMATCH[1]}"
      items=${BASH_REMATCH[3]}
    done
  done < <("$1" options -f "$2" --json 2>/dev/null)
}

# The options a command's --help names, one a line.
_tessivane_cli_options() {
  "$1" "$2" --help 2>/dev/null | grep -oE '(^|[][ ,])--?[a-z][a-z-]*' | sed 's/^[][ ,]*//' | sort -u
}

# A word as the program receives it: without its quotes or backslashes (no eval: the word is
# whatever has been typed).
_tessivane_cli_dequote() {
  local word=$1
  case $word in
    \"*) word=${word#\"} word=${word%\"} ;;
    \'*) word=${word#\'} word=${word%\'} ;;
    *) word=$(printf '%s' "$word" | sed 's/\\\(.\)/\1/g') ;;
  esac
  printf '%s' "$word"
}

# Fills COMPREPLY with the lines of $2 that begin with the word being completed, $1 (as typed).
# An unquoted reply is escaped for the command line; readline replaces only the part of the word
# after its last = or : (COMP_WORDBREAKS), so that much of it is left off.
_tessivane_cli_reply() {
  local typed=$1 value candidate quoted
  value=$(_tessivane_cli_dequote "$typed")
  COMPREPLY=()
  while IFS= read -r candidate; do
    [[ -n $candidate && $candidate == "$value"* ]] || continue
    case $typed in
      \"* | \'*) COMPREPLY+=("$candidate") ;;
      *)
        quoted=$(printf '%q' "$candidate")
        [[ $typed == *[=:]* ]] && quoted=${quoted#"${typed%[=:]*}"?}
        COMPREPLY+=("$quoted")
        ;;
    esac
  done <<<"$2"
}

_tessivane_cli() {
  local program=${COMP_WORDS[0]}
  # The words with what readline split at = and : joined again: Video\ Size=640 and 16:9 are
  # one word each, as the program will see them.
  local -a words=()
  local i cword=0 glue=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    local w=${COMP_WORDS[i]}
    if ((i > 1)) && [[ $w =~ ^[=:]+$ ]]; then
      words[${#words[@]} - 1]+=$w
      glue=1
    elif ((glue)); then
      words[${#words[@]} - 1]+=$w
      glue=0
    else
      words+=("$w")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]} prev=${words[cword - 1]} command=${words[1]}

  if ((cword == 1)); then
    _tessivane_cli_reply "$cur" "$(printf '%s\n' version formats options probe convert engine compare presets --help)"
    return
  fi

  if [[ $command == presets ]]; then
    if ((cword == 2)); then
      _tessivane_cli_reply "$cur" "$(printf '%s\n' list show export import check)"
    else
      COMPREPLY=()
      compopt -o default 2>/dev/null
    fi
    return
  fi

  local format= k
  for ((k = 2; k < cword; k++)); do
    [[ ${words[k]} == -f || ${words[k]} == --format ]] && format=$(_tessivane_cli_dequote "${words[k + 1]}")
  done

  if [[ $command == options || $command == convert ]]; then
    case $prev in
      -f | --format)
        _tessivane_cli_reply "$cur" "$(_tessivane_cli_formats "$program")"
        return
        ;;
      --set)
        COMPREPLY=()
        [[ -n $format ]] && _tessivane_cli_reply "$cur" "$(_tessivane_cli_choices "$program" "$format")"
        return
        ;;
      -o | --output)
        COMPREPLY=()
        compopt -o dirnames 2>/dev/null
        return
        ;;
      --aspect)
        _tessivane_cli_reply "$cur" "$(printf '%s\n' Original 4:3 16:9)"
        return
        ;;
      --volume)
        _tessivane_cli_reply "$cur" "$(seq 0 20 200)"
        return
        ;;
      --threads | --chunks)
        _tessivane_cli_reply "$cur" "auto"
        return
        ;;
      --pipeline)
        _tessivane_cli_reply "$cur" "$(printf '%s\n' on off)"
        return
        ;;
      -j | --jobs)
        COMPREPLY=()
        return
        ;;
    esac
  fi

  if [[ $cur == -* && $command != engine ]]; then
    _tessivane_cli_reply "$cur" "$(_tessivane_cli_options "$program" "$command")"
    return
  fi
  COMPREPLY=()
  case $command in
    probe | convert | engine | compare) compopt -o default 2>/dev/null ;;
  esac
}

complete -F _tessivane_cli tessivane-cli
