" SPDX-License-Identifier: MIT
" Highlighting of quavlo's song language: the title, separators, commands and their
" operands, notes, macro references and message boxes (letters read in either case).
scriptencoding utf-8
if exists("b:current_syntax")
  finish
endif
syntax case ignore

" Notes first: a command with an operand, defined later, wins where both match.
syntax match quavloNote /[a-h][#+-]\=/
syntax match quavloCommand /[<>\\/.'KR*`~\[\]{}+]/
syntax match quavloCommand /[O@]\x\=/ contains=quavloOperand
syntax match quavloCommand /[LXTIU,?$%()=^&JMZQWY-]\x\{,2}/ contains=quavloOperand
syntax match quavloCommand /_\x\{,4}/ contains=quavloOperand
syntax match quavloCommand /"../
syntax match quavloOperand /\x/ contained
syntax match quavloSeparator /[|þ]/
syntax match quavloMacro /!\%(T\x\x\|X\x\x\x\x\|S\)/
" "!P" is matched exactly as written, in capitals.
syntax match quavloMacro /\C!P[0-9A-F][0-9A-F]/
syntax region quavloMessage matchgroup=quavloCommand start=/!M/ end=/\*/
" The first line is the song's title, never read as commands.
syntax match quavloTitle /\%1l.*/

highlight default link quavloTitle Title
highlight default link quavloSeparator Delimiter
highlight default link quavloCommand Statement
highlight default link quavloOperand Number
highlight default link quavloNote Identifier
highlight default link quavloMacro PreProc
highlight default link quavloMessage String

let b:current_syntax = "quavlo"
