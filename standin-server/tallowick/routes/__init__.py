"""The route modules of the HTTP API. Every module of this package is
imported here, and registers its routes with tallowick.router.route."""

import importlib
import pkgutil

for _module in pkgutil.iter_modules(__path__):
    importlib.import_module("%s.%s" % (__name__, _module.name))
