"""The skills of the workspace: one folder each under skills/."""

import os

from ..dunmarrow.bridge import list_skills_in
from ..router import route


@route("GET", "/api/skills")
def skills(req):
    return {"skills": [dict(s, enabled=True) for s in list_skills_in(os.path.join(req.workspace, "skills"))]}
