"""The server's desktop-facing helpers."""
