# SPDX-License-Identifier: MIT
# fish completion for quavlo: its options, and song files (*.dat) for the song.

# Files with the suffix first, then the others, for the song or an option's value (also as
# --option=VALUE, whose value alone is the word to complete).
function __quavlo_files -a suffix
    __fish_complete_suffix (commandline -ct | string replace -r -- '^--[a-z-]+=' '') $suffix
end

complete -c quavlo -k -f -a '(__quavlo_files .dat)'
complete -c quavlo -s h -l help -d 'List the options'
complete -c quavlo -s V -l version -d 'Print the version'
complete -c quavlo -l trace -d 'Print every message the song sends, at once'
complete -c quavlo -l stop -d 'Ask a running player to stop'
complete -c quavlo -l list-ports -d 'List the MIDI output ports'
complete -c quavlo -l export -r -k -f -a '(__quavlo_files .mid)' -d 'Write the song as a Standard MIDI File'
complete -c quavlo -l render -r -k -f -a '(__quavlo_files .wav .flac .ogg .oga .opus)' -d 'Render the song to an audio file'
complete -c quavlo -l roll -r -k -f -a '(__quavlo_files .svg)' -d 'Draw the song as a piano roll'
complete -c quavlo -l import -r -k -f -a '(__quavlo_files .mid)' -d 'Write a song from a Standard MIDI File'
complete -c quavlo -l output -s o -r -k -f -a '(__quavlo_files .dat)' -d 'With --import: the song file to write'
complete -c quavlo -l tick-ms -x -d 'With --import: the tick in ms'
complete -c quavlo -l tempo -x -d 'With --import: the tempo value (1-255)'
complete -c quavlo -l check -d "Report the song's failure, warnings and a summary"
complete -c quavlo -l ticks -x -d 'End after N ticks'
complete -c quavlo -l soundfont -r -k -f -a '(__quavlo_files .sf2)' -d 'General MIDI soundfont for the built-in synth'
complete -c quavlo -l port -x -d 'Send to a MIDI port (name or number)'
complete -c quavlo -l log -r -F -d 'Write every message with its send time'
complete -c quavlo -s q -l quiet -d 'No status line or progress bar'
complete -c quavlo -l no-gui -d 'No windows: messages and the notice on stderr'
complete -c quavlo -l tail -x -d 'Seconds for notes to fade after a render'
complete -c quavlo -l rate -x -a '44100 48000 96000' -d 'Sample rate of the rendered file'
complete -c quavlo -l format -x -a 'wav flac ogg opus' -d 'Format of the rendered file'
complete -c quavlo -l bits -x -a '16 24 32' -d 'Bits a sample of a rendered WAV or FLAC file'
complete -c quavlo -l gain -x -d 'Decibels added to the level of a render'
complete -c quavlo -l normalize -x -a 'peak off' -d "Level of a render: peak at -1 dBFS, or the synth's own"
complete -c quavlo -l export-format -x -a '1 0' -d 'MIDI file format of an export'
complete -c quavlo -l ppq -x -d 'Ticks a quarter note in an exported MIDI file'
complete -c quavlo -l jobs -x -d "The render's synth threads"
complete -c quavlo -l werror -d 'With --check: a warning counts as a failure'
complete -c quavlo -l encoding -x -a 'utf-8' -d 'Read the song file as UTF-8'
complete -c quavlo -l from -x -d 'Start at this section'
complete -c quavlo -l to -x -d 'End after this section'
complete -c quavlo -l mute -x -d 'Voices that send nothing'
complete -c quavlo -l solo -x -d 'Only these voices are heard'
complete -c quavlo -l loop -d 'Live play: start again when the song ends'
complete -c quavlo -l watch -d 'Live play: load the song again at each save'
