// Opens the Swagger UI, authorizes with the token and runs GetServerDir with "Try it out".
// Usage: node check.mjs <swagger-ui-url> <token>   (exit code 0 when the operation answered 200)
import { chromium } from 'playwright-core';

const [url, token] = process.argv.slice(2);
if (!url || !token) {
  console.error('usage: node check.mjs <swagger-ui-url> <token>');
  process.exit(2);
}
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.click('button.authorize');
  await page.fill('.auth-container input', token);
  await page.click('.auth-btn-wrapper button.authorize');
  await page.click('.auth-btn-wrapper button.btn-done');
  const op = page.locator('#operations-FileService-FileService_GetServerDir');
  await op.locator('.opblock-summary').first().click();
  await op.locator('button.try-out__btn').click();
  await op.locator('button.execute').click();
  const status = op.locator('.live-responses-table tbody .response-col_status').first();
  await status.waitFor({ timeout: 10000 });
  const code = (await status.innerText()).trim().split('\n')[0];
  const sent = await op.locator('.curl-command, .curl').first().innerText().catch(() => '');
  console.log(`GetServerDir answered ${code}; the request carried the token: ${sent.includes('Bearer ')}`);
  process.exit(code === '200' && sent.includes('Bearer ') ? 0 : 1);
} finally {
  await browser.close();
}
