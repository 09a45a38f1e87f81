# SPDX-License-Identifier: MIT
"""quavlo --lsp with a real editor: Debian's neovim, headless, with its built-in client.

Neovim opens a Windows-1252 song with CR LF lines, starts the server, and the script of
init.lua logs what arrives: the diagnostics (neovim turns their UTF-16 columns into its
UTF-8 byte columns, past a "þ"), the hover of a length, the jump of a call to its label,
and a quick fix applied through neovim's own workspace edit, after which the warning goes
and the file is saved in the song form. Skipped only where nvim is not installed.
"""
import os
import shutil
import subprocess
import unittest

import proc_support

SONG = "Neovim þ\r\nT1E L18 O3 Q01 C D R þ L8C W01\r\n".encode("cp1252")

INIT_LUA = r"""
local out = assert(io.open(os.getenv('QUAVLO_NVIM_LOG'), 'w'))
local function log(...)
  out:write(string.format(...) .. '\n')
  out:flush()
end

vim.opt.fileformats = 'dos,unix'
vim.opt.fileencodings = 'ucs-bom,utf-8,cp1252'

local function wait(what, predicate)
  if not vim.wait(30000, predicate, 20) then
    log('timeout waiting for %s', what)
    vim.cmd('cquit 3')
  end
end

local function at(bufnr, needle)
  local line = vim.api.nvim_buf_get_lines(bufnr, 1, 2, false)[1]
  local col = assert(line:find(needle, 1, true), needle)
  vim.api.nvim_win_set_cursor(0, { 2, col - 1 })
end

local function run()
  local bufnr = vim.api.nvim_get_current_buf()
  log('encoding %s format %s', vim.bo.fileencoding, vim.bo.fileformat)
  local id = vim.lsp.start_client({
    name = 'quavlo',
    cmd = { os.getenv('QUAVLO'), '--lsp' },
    root_dir = vim.fn.getcwd(),
  })
  vim.lsp.buf_attach_client(bufnr, id)
  local client = vim.lsp.get_client_by_id(id)
  wait('diagnostics', function() return #vim.diagnostic.get(bufnr) > 0 end)
  for _, d in ipairs(vim.diagnostic.get(bufnr)) do
    log('diagnostic %d:%d %s', d.lnum + 1, d.col + 1, d.message)
  end

  at(bufnr, 'L18')
  local hover = client.request_sync('textDocument/hover', vim.lsp.util.make_position_params(),
                                    10000, bufnr)
  log('hover %s', hover.result.contents.value:gsub('\n', ' '))

  at(bufnr, 'W01')
  local definition = client.request_sync('textDocument/definition',
                                         vim.lsp.util.make_position_params(), 10000, bufnr)
  vim.lsp.util.jump_to_location(definition.result[1], client.offset_encoding)
  local cursor = vim.api.nvim_win_get_cursor(0)
  log('definition %d:%d', cursor[1], cursor[2] + 1)

  at(bufnr, 'L8C')
  local params = vim.lsp.util.make_range_params()
  params.context = { diagnostics = vim.lsp.diagnostic.get_line_diagnostics(bufnr) }
  local actions = client.request_sync('textDocument/codeAction', params, 10000, bufnr)
  local action = actions.result[1]
  log('code action %s (%s)', action.title, action.kind)
  vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
  log('line now %s', vim.api.nvim_buf_get_lines(bufnr, 1, 2, false)[1])
  wait('the fixed diagnostics', function()
    for _, d in ipairs(vim.diagnostic.get(bufnr)) do
      if d.message:find('did you mean', 1, true) then return false end
    end
    return true
  end)
  log('diagnostics after the fix %d', #vim.diagnostic.get(bufnr))
  vim.cmd('write')
  vim.lsp.stop_client(id)
  wait('the server to stop', function() return vim.lsp.get_client_by_id(id) == nil end)
  log('done')
  vim.cmd('qall!')
end

vim.api.nvim_create_autocmd('VimEnter', {
  callback = function()
    local ok, err = pcall(run)
    if not ok then
      log('error %s', err)
      vim.cmd('cquit 2')
    end
  end,
})
"""


@unittest.skipUnless(shutil.which("nvim"), "neovim is not installed")
class Neovim(proc_support.LiveTest):
    def test_opens_a_song_and_gets_diagnostics_hover_a_definition_and_a_quick_fix(self):
        init = self.path("init.lua")
        with open(init, "w") as f:
            f.write(INIT_LUA)
        song = self.write_song(SONG)
        log = self.path("nvim.log")
        env = dict(self.env, QUAVLO=proc_support.QUAVLO, QUAVLO_NVIM_LOG=log,
                   HOME=self.work, XDG_CONFIG_HOME=self.path("config"),
                   XDG_DATA_HOME=self.path("data"), XDG_STATE_HOME=self.path("state"),
                   XDG_CACHE_HOME=self.path("cache"))
        r = subprocess.run(["nvim", "--headless", "-n", "-i", "NONE", "-u", init, song],
                           cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        shown = "\n".join(lines) + "\n" + r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, shown)
        line = "T1E L18 O3 Q01 C D R þ L8C W01"
        # Neovim counts its columns in UTF-8 bytes: the "C" of "L8C" past the "þ".
        column = len(line[:line.index("C W01")].encode("utf-8")) + 1
        self.assertEqual(lines[0], "encoding cp1252 format dos", shown)
        self.assertIn('diagnostic 2:%d section 1, voice 0, offset 2: "L8C" reads the operand 8C '
                      '(140): "C" is its second digit, not a note; did you mean "L08 C"?'
                      % column, lines, shown)
        hover = [x for x in lines if x.startswith("hover ")]
        self.assertEqual(len(hover), 1, shown)
        self.assertIn("24 ticks of 20 ms under `T1E` = 480 ms; as a quarter note, 125 BPM",
                      hover[0])
        self.assertIn("definition 2:%d" % (line.index("Q01") + 1), lines, shown)
        self.assertIn('code action Change "L8C" to "L08 C" (quickfix)', lines, shown)
        self.assertIn("line now T1E L18 O3 Q01 C D R þ L08 C W01", lines, shown)
        self.assertIn("diagnostics after the fix 0", lines, shown)
        self.assertEqual(lines[-1], "done", shown)
        with open(song, "rb") as f:
            self.assertEqual(f.read(), "Neovim þ\r\nT1E L18 O3 Q01 C D R þ L08 C W01\r\n"
                             .encode("cp1252"))


CHECK_LUA = r"""
local out = assert(io.open(os.getenv('QUAVLO_NVIM_LOG'), 'w'))
local function log(...)
  out:write(string.format(...) .. '\n')
  out:flush()
end
log('filetype %s encoding %s format %s', vim.bo.filetype, vim.bo.fileencoding, vim.bo.fileformat)
local line = vim.api.nvim_buf_get_lines(0, 1, 2, false)[1]
for _, needle in ipairs({ 'T1E', '1E', 'C D', '|', 'þ', '!X0001', '!Mhi', 'hi*' }) do
  local col = assert(line:find(needle, 1, true), needle)
  log('syntax %s %s', needle, vim.fn.synIDattr(vim.fn.synID(2, col, 1), 'name'))
end
log('syntax title %s', vim.fn.synIDattr(vim.fn.synID(1, 1, 1), 'name'))
local ok = vim.wait(30000, function() return #vim.diagnostic.get(0) > 0 end, 20)
for _, d in ipairs(vim.diagnostic.get(0)) do
  log('diagnostic %d:%d %s', d.lnum + 1, d.col + 1, d.message)
end
log(ok and 'done' or 'no diagnostics')
vim.cmd('qall!')
"""


@unittest.skipUnless(shutil.which("nvim"), "neovim is not installed")
class InstalledEditorFiles(proc_support.LiveTest):
    def test_neovim_knows_a_song_file_from_the_installed_files(self):
        """The files the install rules put where neovim looks: the filetype, the save
        settings, the highlighting and the language server's start."""
        prefix = self.path("prefix")
        build = os.path.dirname(proc_support.QUAVLO)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        site = os.path.join(prefix, "share", "nvim", "site")
        vimfiles = os.path.join(prefix, "share", "vim", "vimfiles")
        for folder in (site, vimfiles):
            for name in ("ftdetect/quavlo.vim", "syntax/quavlo.vim", "ftplugin/quavlo.vim"):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        check = self.path("check.lua")
        with open(check, "w") as f:
            f.write(CHECK_LUA)
        song = self.write_song("Tïtle\r\nT1E C D | þ L8C !X0001 !Mhi*\r\n".encode("cp1252"))
        log = self.path("nvim.log")
        env = dict(self.env, QUAVLO_NVIM_LOG=log, HOME=self.work,
                   XDG_CONFIG_HOME=self.path("config"), XDG_DATA_HOME=self.path("data"),
                   XDG_STATE_HOME=self.path("state"), XDG_CACHE_HOME=self.path("cache"))
        r = subprocess.run(
            ["nvim", "--headless", "-n", "-i", "NONE", "-u", "NORC",
             "--cmd", "set rtp^=" + site,
             "--cmd", "set fileencodings=ucs-bom,utf-8,cp1252",
             "--cmd", "lua vim.g.quavlo_lsp_cmd = { '%s', '--lsp' }" % proc_support.QUAVLO,
             "-c", "luafile " + check, song],
            cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, timeout=120)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        shown = "\n".join(lines) + "\n" + r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, shown)
        self.assertEqual(lines[0], "filetype quavlo encoding cp1252 format dos", shown)
        self.assertEqual(lines[1:10], [
            "syntax T1E quavloCommand", "syntax 1E quavloOperand", "syntax C D quavloNote",
            "syntax | quavloSeparator", "syntax þ quavloSeparator", "syntax !X0001 quavloMacro",
            "syntax !Mhi quavloCommand", "syntax hi* quavloMessage", "syntax title quavloTitle"],
            shown)
        self.assertTrue(any(x.startswith("diagnostic 2:") and '"L8C"' in x for x in lines),
                        shown)
        self.assertEqual(lines[-1], "done", shown)


if __name__ == "__main__":
    proc_support.main()
