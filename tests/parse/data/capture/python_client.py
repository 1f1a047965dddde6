"""Form uploads with nothing but the standard library."""
import mimetypes, os, sys, urllib.request, uuid
from email import policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart

url = sys.argv[1]
path = sys.argv[2]
name = os.path.basename(path)
content = open(path, 'rb').read()

# urllib.request with the body laid out by hand, the usual stdlib-only way.
boundary = uuid.uuid4().hex
ctype = mimetypes.guess_type(name)[0] or 'application/octet-stream'
body = (f'--{boundary}\r\nContent-Disposition: form-data; name="title"\r\n\r\nreport\r\n'
        f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
        f'Content-Type: {ctype}\r\n\r\n').encode('utf-8') + content + f'\r\n--{boundary}--\r\n'.encode()
request = urllib.request.Request(url + '/urllib', data=body, method='POST',
                                 headers={'Content-Type': f'multipart/form-data; boundary={boundary}'})
print(urllib.request.urlopen(request).read())

# The email package's multipart/form-data generator.
message = MIMEMultipart('form-data')
part = MIMEApplication(content)
part.add_header('Content-Disposition', 'form-data', name='file', filename=name)
message.attach(part)
raw = message.as_bytes(policy=policy.HTTP)
headers, _, body = raw.partition(b'\r\n\r\n')
request = urllib.request.Request(url + '/email', data=body, method='POST',
                                 headers={'Content-Type': message['Content-Type']})
print(urllib.request.urlopen(request).read())
