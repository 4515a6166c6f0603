# A folder served over TLS on 127.0.0.1 for the release checks under Wine: GET gives a file
# of the folder, POST (a webhook) is answered 204 and its body kept as posted-N. Prints the
# port once it listens.
#
#   python3 scripts/lib/https_files.py FOLDER CERT.pem KEY.pem
import http.server
import os
import ssl
import sys

folder, cert, key = sys.argv[1:4]


class Files(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        n = len([f for f in os.listdir(folder) if f.startswith("posted-")])
        with open(os.path.join(folder, f"posted-{n}"), "wb") as f:
            f.write(body)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
