# SPDX-License-Identifier: MIT
# bash completion for quavlo: its options, and song files (*.dat) for the song.
_quavlo() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --export | --import) _filedir mid; return ;;
    --output | -o) _filedir dat; return ;;
    --render) _filedir '@(wav|flac|ogg|oga|opus)'; return ;;
    --roll) _filedir svg; return ;;
    --soundfont) _filedir '@(sf2|sf3)'; return ;;
    --log) _filedir; return ;;
    --encoding) COMPREPLY=($(compgen -W 'utf-8' -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W 'wav flac ogg opus' -- "$cur")); return ;;
    --bits) COMPREPLY=($(compgen -W '16 24 32' -- "$cur")); return ;;
    --normalize) COMPREPLY=($(compgen -W 'peak off' -- "$cur")); return ;;
    --export-format) COMPREPLY=($(compgen -W '1 0' -- "$cur")); return ;;
    --port | --ticks | --from | --to | --mute | --solo | --tail | --rate | --gain | --ppq | \
      --tick-ms | --tempo | --jobs) return ;;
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
      -h --help -V --version --ticks --soundfont --port --log -q --quiet --no-gui --tail --rate
      --jobs --format --bits --gain --normalize --export-format --ppq --werror --encoding
      --from --to --mute --solo --loop --watch --import -o --output --tick-ms --tempo' -- "$cur"))
    return
  fi
  _filedir dat
} && complete -F _quavlo quavlo
