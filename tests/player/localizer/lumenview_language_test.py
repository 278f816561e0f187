#!/usr/bin/env python3
"""The player program speaks the user's language: its help in Russian with LANGUAGE=ru, in
English without a language it ships, with its examples unchanged in both."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import environment  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LUMENVIEW = os.path.join(BIN, "Lumenview")


def help_text(**variables):
    env = environment()
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        env.pop(name, None)
    env.update(variables)
    run = subprocess.run([LUMENVIEW, "--help"], env=env, capture_output=True, timeout=120)
    return run.returncode, run.stdout.decode("utf-8")


class LumenviewLanguage(unittest.TestCase):
    def test_russian_help(self):
        code, text = help_text(LANGUAGE="ru", LC_ALL="C.UTF-8")
        self.assertEqual(code, 0)
        self.assertIn("Допустимые параметры", text)
        self.assertIn("эта справка", text)
        self.assertIn('показывать титры ("1" / "0")', text)
        self.assertIn("--extract", text)

    def test_russian_from_the_locale(self):
        code, text = help_text(LANG="ru_RU.UTF-8")
        self.assertEqual(code, 0)
        self.assertIn("Допустимые параметры", text)

    def test_source_texts_without_a_shipped_language(self):
        for variables in ({"LANGUAGE": "fr", "LC_ALL": "C.UTF-8"}, {"LC_ALL": "C"}, {}):
            with self.subTest(**variables):
                code, text = help_text(**variables)
                self.assertEqual(code, 0)
                self.assertIn("Allowed options", text)
                self.assertIn("this help message", text)
                self.assertNotIn("Допустимые", text)


if __name__ == "__main__":
    unittest.main()
