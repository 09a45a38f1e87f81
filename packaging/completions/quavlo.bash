# bash completion for quavlo: its options, and song files (*.dat) for the song.
_quavlo() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --export) _filedir mid; return ;;
    --render) _filedir wav; return ;;
    --roll) _filedir svg; return ;;
    --soundfont) _filedir '@(sf2|sf3)'; return ;;
    --log) _filedir; return ;;
    --encoding) COMPREPLY=($(compgen -W 'utf-8' -- "$cur")); return ;;
    --port | --ticks | --from | --to | --mute | --solo | --tail | --rate | --jobs) return ;;
  esac
  $split && return

  # After "--" every word is the song.
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir dat
      return
    fi
  done

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--trace --stop --list-ports --export --render --roll --check
      --help --version --ticks --soundfont --port --log --quiet --no-gui --tail --rate
      --jobs --werror --encoding --from --to --mute --solo --loop --watch' -- "$cur"))
    return
  fi
  _filedir dat
} && complete -F _quavlo quavlo
