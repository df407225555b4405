"""The web console at /web: the stand-in serves a page of its own."""

import html

from .. import __version__
from ..router import Response, route

PAGE = """<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tallowick 网页控制台</title>
<style>
  body {{ margin: 0; font-family: "Noto Sans CJK SC", "Noto Sans SC", system-ui, sans-serif;
         background: #f8fafc; color: #0f172a; }}
  main {{ max-width: 640px; margin: 10vh auto; padding: 32px; background: #fff; border-radius: 16px;
          box-shadow: 0 10px 30px rgba(15, 23, 42, .08); }}
  h1 {{ margin: 0 0 8px; font-size: 24px; }}
  p {{ color: #475569; line-height: 1.6; }}
  code {{ background: #f1f5f9; padding: 2px 6px; border-radius: 6px; }}
</style>
</head>
<body>
<main id="standin-web-console">
  <h1>Tallowick 网页控制台</h1>
  <p>这是替身服务器（版本 <code>{version}</code>）提供的网页控制台页面。</p>
  <p>This is the web console page of the stand-in server, served at <code>{path}</code>.</p>
</main>
</body>
</html>
"""


def _page(req):
    return Response(200, PAGE.format(version=html.escape(__version__), path=html.escape(req.path)),
                    content_type="text/html; charset=utf-8")


route("GET", "/web")(_page)
route("GET", "/web/{rest*}")(_page)
