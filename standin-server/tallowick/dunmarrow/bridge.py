"""python -m tallowick.dunmarrow.bridge <sub-command> [options]

Work that needs the server's code but not a running server. Every
sub-command prints one JSON value on standard output and exits with 0; a
failure exits with another code and says why on standard error.

TALLOWICK_STANDIN_BRIDGE_DELAY, seconds: every sub-command waits this long
before it runs, so that tests can meet a bridge child while it runs.
"""

import argparse
import json
import os
import sys
import time

PROVIDERS = [
    {"slug": "openai", "name": "OpenAI", "api_type": "openai", "base_url": "https://api.openai.com/v1"},
    {"slug": "anthropic", "name": "Anthropic", "api_type": "anthropic", "base_url": "https://api.anthropic.com"},
    {"slug": "ollama", "name": "Ollama", "api_type": "openai", "base_url": "http://127.0.0.1:11434/v1"},
]


def list_providers(_args):
    return PROVIDERS


def skill_description(skill_dir):
    """The first line of SKILL.md that is neither empty nor a heading."""
    try:
        with open(os.path.join(skill_dir, "SKILL.md"), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    return line
    except (OSError, UnicodeDecodeError):
        pass
    return ""


def list_skills_in(skills_dir):
    try:
        names = sorted(e.name for e in os.scandir(skills_dir) if e.is_dir())
    except FileNotFoundError:
        names = []
    return [{"name": name, "description": skill_description(os.path.join(skills_dir, name))} for name in names]


def list_skills(args):
    return list_skills_in(os.path.join(args.workspace_dir, "skills"))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tallowick.dunmarrow.bridge")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list-providers").set_defaults(run=list_providers)
    p = commands.add_parser("list-skills")
    p.add_argument("--workspace-dir", required=True)
    p.set_defaults(run=list_skills)
    args = parser.parse_args(argv)
    delay = os.environ.get("TALLOWICK_STANDIN_BRIDGE_DELAY")
    if delay:
        time.sleep(float(delay))
    print(json.dumps(args.run(args), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
