# SPDX-License-Identifier: MIT
"""Song files as editors save them, and error lines as editors read them.

A file read as Windows-1252 that writes the section separator in UTF-8 gets the same one
warning in every mode; --encoding utf-8 and the UTF-8 mark read it as UTF-8, and text that
has no Windows-1252 form fails at its line and column. Every error and warning line has the
form of gcc's messages, which vim's quickfix list reads with the errorformat vim uses for gcc.
"""
import json
import os
import shutil
import subprocess
import unittest

import proc_support
from proc_support import LiveTest

THORN_SONG = 'Saved as UTF-8\r\nTFF L01 C þ D\r\n'.encode('utf-8')
THORN_WARNING = (':2:11: warning: the bytes C3 BE are "þ" in UTF-8, but song files are read as '
                 'Windows-1252, where the section separator is the byte FE: no section starts '
                 'here; save the file as Windows-1252, or read it as UTF-8 (quavlo --encoding '
                 'utf-8)')
# Section 1 fails in the text that "!X0001" inserts from voice 1 of section 0: the error is
# placed where that voice writes it, with a note at the reference.
CHAIN_SONG = b'Chain\r\nC|IFF B\xfe\r\nO7 UFF !X0001\r\n'
CHAIN_LINES = [':2:7: error: section 1, voice 0, offset 12: note number 373 is outside 0..255',
               ':2:7: note: B in octave 7 is note 119; the voice\'s transposition ("I") adds +127 '
               'and the global transposition ("U") +127',
               ':3:8: note: in the text inserted by "!X0001"']


class Editors(LiveTest):

    def modes(self):
        """(name, arguments before the song, whether the lines go to stdout)"""
        out = self.path('out')
        return [('trace', ['--trace'], False), ('check', ['--check'], True),
                ('export', ['--export', out + '.mid'], False),
                ('roll', ['--roll', out + '.svg'], False),
                ('render', ['--render', out + '.wav', '--tail', '0'], False),
                ('play', ['--quiet', '--no-gui', '--log', out + '.log'], False)]

    def lines_of(self, args, song, to_stdout):
        code, out, err = self.run_quavlo(*args, song)
        return code, out, (out if to_stdout else err).splitlines()

    def test_a_thorn_saved_as_utf8_warns_once_in_every_mode(self):
        song = self.write_song(THORN_SONG)
        for name, args, to_stdout in self.modes():
            with self.subTest(mode=name):
                _, _, lines = self.lines_of(args, song, to_stdout)
                self.assertEqual([l for l in lines if 'C3 BE' in l], [song + THORN_WARNING])
            with self.subTest(mode=name, encoding='utf-8'):
                _, _, lines = self.lines_of(['--encoding', 'utf-8'] + args, song, to_stdout)
                self.assertEqual([l for l in lines if 'C3 BE' in l], [])
        # Read as UTF-8 the separator divides: two sections, as the same song in Windows-1252.
        code, out, _ = self.run_quavlo('--encoding', 'utf-8', '--check', song)
        self.assertEqual(code, 0)
        self.assertIn('  sections: 2 (voices in each: 1 1)', out.splitlines())
        marked = self.write_song(b'\xef\xbb\xbf' + THORN_SONG, 'marked.dat')
        as_1252 = self.write_song('Saved as UTF-8\r\nTFF L01 C þ D\r\n'.encode('cp1252'), 'w.dat')
        for path in (marked, as_1252):
            self.assertEqual(self.run_quavlo('--trace', path)[1],
                             self.run_quavlo('--trace', '--encoding', 'utf-8', song)[1])

    def test_text_that_is_no_windows_1252_fails_at_its_line_and_column(self):
        cases = [
            ('cjk.dat', [], b'\xef\xbb\xbfT\r\nL10 C\r\nD \xe4\xb8\xad E\r\n',
             ':3:3: error: the character U+4E2D ("中") has no Windows-1252 form, and song text '
             'is Windows-1252'),
            ('cut.dat', [], b'\xef\xbb\xbfT\r\nL10 C \xc3\r\n',
             ':2:7: error: the file is read as UTF-8, but the bytes here are not UTF-8'),
            ('cp1252.dat', ['--encoding', 'utf-8'], b'T\r\nL10 C\r\n \xfe L10 D\r\n',
             ':3:2: error: the file is read as UTF-8, but the bytes here are not UTF-8'),
            # Columns count characters, not bytes, and the mark is not part of line 1.
            ('chars.dat', [], '\ufeffT\r\néé中\r\n'.encode('utf-8'),
             ':2:3: error: the character U+4E2D ("中") has no Windows-1252 form, and song text '
             'is Windows-1252'),
            ('title.dat', [], '\ufeff中\r\nC\r\n'.encode('utf-8'),
             ':1:1: error: the character U+4E2D ("中") has no Windows-1252 form, and song text '
             'is Windows-1252'),
        ]
        for name, options, data, line in cases:
            song = self.write_song(data, name)
            for mode, args, to_stdout in self.modes():
                with self.subTest(song=name, mode=mode):
                    code, out, lines = self.lines_of(options + args, song, to_stdout)
                    self.assertEqual(code, 1)
                    self.assertIn(song + line, lines)
                    if mode == 'trace':  # the end line holds the reason, as for every failure
                        self.assertEqual(out, '0 0 end failure ' + line.split(': error: ')[1] + '\n')
            self.assertFalse(os.path.exists(self.path('out.log')))

    def test_the_five_bytes_without_a_character_come_back_from_utf8(self):
        # Windows-1252 gives 81, 8D, 8F, 90 and 9D no character; the player shows them as
        # "\x81" and a UTF-8 file holds them as U+0081 and so on: read back, they are the bytes.
        as_1252 = b'Five bytes\r\nL00 !MA\x81\x8d\x8f\x90\x9dB* C\r\n'
        song = self.write_song(as_1252, 'w.dat')
        utf8 = self.write_song(as_1252.decode('latin-1').encode('utf-8'), 'u.dat')
        code, trace, _ = self.run_quavlo('--trace', song)
        self.assertEqual(code, 0)
        self.assertIn('message A\\x81\\x8D\\x8F\\x90\\x9DB', trace)
        self.assertEqual(self.run_quavlo('--trace', '--encoding', 'utf-8', utf8), (0, trace, ''))

    def test_a_failure_in_inserted_text_is_placed_with_its_chain_in_every_mode(self):
        song = self.write_song(CHAIN_SONG)
        for mode, args, to_stdout in self.modes():
            with self.subTest(mode=mode):
                code, _, lines = self.lines_of(args, song, to_stdout)
                self.assertEqual(code, 1)
                # (live play may say first that it has no audio output here)
                self.assertEqual([l for l in lines if l.startswith(song)][:3],
                                 [song + l for l in CHAIN_LINES])

    def test_places_in_a_file_of_lf_line_ends(self):
        # Without a CR, LF ends the lines: line and column count them as an editor does.
        song = self.write_song(b'LF\nL10 C\nO7 IFF UFF C\n')
        code, _, err = self.run_quavlo('--trace', song)
        self.assertEqual(code, 1)
        self.assertEqual(err.splitlines()[0], song + ':3:12: error: section 0, voice 0, offset 16: '
                         'note number 362 is outside 0..255')

    @unittest.skipUnless(shutil.which('vim'), 'vim is not installed')
    def test_vims_quickfix_list_reads_the_lines_as_gccs(self):
        # The errorformat of vim's gcc compiler plugin, for errors, warnings and notes.
        efm = r'%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:%l:%c:\ note:\ %m'
        chain = self.write_song(CHAIN_SONG)
        thorn = self.write_song(THORN_SONG, 'thorn.dat')
        cases = [
            (['--trace', chain], False, [(chain, 2, 7, 'e', CHAIN_LINES[0].split(': error: ')[1]),
                                         (chain, 2, 7, '', CHAIN_LINES[1].split(': note: ')[1]),
                                         (chain, 3, 8, '', CHAIN_LINES[2].split(': note: ')[1])]),
            (['--check', chain], True, [(chain, 2, 7, 'e', CHAIN_LINES[0].split(': error: ')[1]),
                                        (chain, 2, 7, '', CHAIN_LINES[1].split(': note: ')[1]),
                                        (chain, 3, 8, '', CHAIN_LINES[2].split(': note: ')[1]),
                                        (chain, 2, 7, 'w', 'section 0, voice 1, offset 4: note '
                                         'number 198 is above 127 on channel 0: MIDI cannot '
                                         'carry it, so the note is not heard')]),
            (['--trace', thorn], False, [(thorn, 2, 11, 'w', THORN_WARNING.split(': warning: ')[1])]),
        ]
        for args, to_stdout, expected in cases:
            with self.subTest(args=args):
                code, out, err = self.run_quavlo(*args)
                errors = self.path('errors.txt')
                with open(errors, 'w', encoding='utf-8') as f:
                    f.write(out if to_stdout else err)
                listed = self.path('qf.json')
                subprocess.run(
                    ['vim', '-u', 'NONE', '-i', 'NONE', '-N', '-es', '--cmd', 'set encoding=utf-8',
                     '-c', 'set errorformat=' + efm, '-c', 'cgetfile ' + errors,
                     '-c', 'call writefile([json_encode(map(filter(getqflist(), "v:val.valid"),'
                           ' "[bufname(v:val.bufnr), v:val.lnum, v:val.col, v:val.type,'
                           ' v:val.text]"))], "%s")' % listed,
                     '-c', 'qa!'], cwd=self.work, stdin=subprocess.DEVNULL, timeout=60,
                    check=False)
                with open(listed, encoding='utf-8') as f:
                    got = [tuple(e) for e in json.load(f)]
                self.assertEqual(got, expected)


if __name__ == '__main__':
    proc_support.main()
